#!/usr/bin/env bash
# Builds the Windows test program with mingw-w64 from the win32 backend and its tests, and runs it
# under wine in a private prefix, with the registry values the tests read and an X display for the
# window tests. The prefix is made while the program compiles. Every wait is bounded; wine and Xvfb
# are stopped however the script ends. Usage: run_under_wine.sh <source root> <work folder>
set -euo pipefail
root="$1"
work="$2"
mkdir -p "$work"
here="$root/tests/windows"
started=$SECONDS

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
exe="$work/platform_win32_test.exe"

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installers
rm -rf "$WINEPREFIX"

xvfb=""
boot=""
cleanup() {
  [ -n "$boot" ] && kill "$boot" >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1
  timeout 10 wineserver -w >/dev/null 2>&1
  [ -n "$xvfb" ] && kill "$xvfb" >/dev/null 2>&1
  return 0
}
trap cleanup EXIT

display_fd_file="$work/display"
rm -f "$display_fd_file"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fd_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$display_fd_file" ] && break
  sleep 0.1
done
[ -s "$display_fd_file" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$display_fd_file")"

echo "making wine prefix and building $exe"
timeout 120 wine wineboot -i >"$work/wineboot.log" 2>&1 &
boot=$!
make --no-print-directory -s -j "$(nproc)" -f "$here/win32_test.mk" ROOT="$root" OUT="$work" CXX="$cxx"
if ! wait "$boot"; then
  boot=""
  echo "wineboot failed:"; cat "$work/wineboot.log"
  exit 1
fi
boot=""
echo "ready after $((SECONDS - started)) s"

if [ -f "$here/registry_fixture.sh" ]; then
  # shellcheck source=/dev/null
  source "$here/registry_fixture.sh"
fi

echo "running tests"
set +e
timeout 120 wine "$exe"
status=$?
set -e
echo "finished after $((SECONDS - started)) s with exit code $status"
exit $status
