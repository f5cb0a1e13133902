#pragma once

#include <atomic>

// Every interval and pause the program keeps, in one place. Tests may shorten them here before
// the objects under test start; the program itself never changes them.
namespace Mirovant::Core::Intervals {

inline std::atomic<int> ReconnectMs{3000};              // after a connection cycle ends
inline std::atomic<int> DuplicateRefusalWaitMs{5000};   // after "duplicate machine"
inline std::atomic<int> HeartbeatMs{30000};             // ping cadence
inline std::atomic<int> RelayConnectTimeoutMs{30000};   // TCP connect and WebSocket handshake
inline std::atomic<int> RelayStopWaitMs{2000};          // exit waits this long for the link's thread
inline std::atomic<int> PairingFlashMs{2000};           // green QR frame after a pairing
inline std::atomic<int> LayoutDebounceMs{700};          // resize settles before the layout log
inline std::atomic<long long> UpdateLoopMs{6LL * 60 * 60 * 1000};
inline std::atomic<int> ManifestTimeoutMs{8000};
inline std::atomic<int> DownloadTimeoutMs{600000};       // the installer's response headers
inline std::atomic<int> DownloadStallMs{120000};         // the installer's body sends nothing
inline std::atomic<int> NextOrderDelayMs{1000};         // the next-order mode's delay when on
inline std::atomic<int> ScanKeyPauseMs{5};              // pause after each typed unit of a scan
inline std::atomic<int> NextOrderKeyPauseMs{15};        // pause between next-order keys
// The X11 keyboard puts characters that the layout lacks on free keycodes. A client that reads
// its events late looks keys up in the newest keymap, so a keycode keeps its character for a
// while after its last press, and the keymap is restored only after typing has been idle.
inline std::atomic<int> KeycodeReuseAfterMs{5000};
inline std::atomic<int> KeymapRestoreIdleMs{10000};
// Codes wait while one of the program's own windows, or no application's window, has the focus;
// the focus is looked at again this often. After a question closes, the focus goes back to the
// window that had it, and is given back again for this long whenever the toolkit's activation of
// our window or a window manager's own window takes it away, late as that may come on a busy
// machine.
inline std::atomic<int> FocusPollMs{100};
inline std::atomic<int> FocusGiveBackMs{3000};
// A user's click into one of our windows is focused by the window manager before the press reaches
// us: a give-back leaves our window the focus this long, to hear of the press first.
inline std::atomic<int> FocusUserPressGraceMs{150};
inline std::atomic<int> TrayWaitSteps{10};              // "--tray": wait for the tray icon ...
inline std::atomic<int> TrayWaitStepMs{50};             // ... this long per step

}  // namespace Mirovant::Core::Intervals
