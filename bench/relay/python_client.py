#!/usr/bin/env python3
"""The baseline for relay_bench: a minimal relay client in Python (websockets, asyncio).

    python_client.py URL BURST

Registers as the program does, then reads every frame, parses its JSON and hands each scan's
text through a queue to a consumer thread, which stands in for the program's UI thread.
Prints "ready" once registered, then after every BURST scans one line
"burst T_NS OK": the consumer's CLOCK_MONOTONIC time at the burst's last scan, and whether the
burst's scans arrived complete and in order (each text starts with its 10-digit number).
"""
import asyncio
import json
import queue
import sys
import threading
import time

import websockets

REGISTER = json.dumps({"type": "register", "machineId": "0" * 32, "token": "bench-token",
                       "hw": {"manufacturer": "bench", "product": "bench"},
                       "admin": False, "knownPhones": []}, separators=(",", ":"))


def consume(scans, burst):
    expected = 0
    ok = True
    while True:
        text = scans.get()
        if text is None:
            return
        ok = ok and int(text[:10]) == expected
        expected += 1
        if expected == burst:
            print(f"burst {time.monotonic_ns()} {'ok' if ok else 'bad'}", flush=True)
            expected = 0
            ok = True


async def receive(url, scans):
    # Compression off: the relay double offers none, and the program asks for none.
    async with websockets.connect(url, compression=None, max_size=1 << 20, ping_interval=None) as ws:
        await ws.send(REGISTER)
        while json.loads(await ws.recv()).get("type") != "registered":
            pass
        print("ready", flush=True)
        async for message in ws:
            try:
                root = json.loads(message)
                if root["type"] == "scan":
                    text = root["text"]
                    scans.put("" if text is None else text)
            except (ValueError, KeyError, TypeError):
                pass


def main():
    url, burst = sys.argv[1], int(sys.argv[2])
    scans = queue.SimpleQueue()
    consumer = threading.Thread(target=consume, args=(scans, burst), daemon=True)
    consumer.start()
    try:
        asyncio.run(receive(url, scans))
    except (websockets.ConnectionClosed, OSError):
        pass
    scans.put(None)
    consumer.join(timeout=5)


if __name__ == "__main__":
    main()
