#!/usr/bin/env bash
# Builds the Windows test program with mingw-w64 from the win32 backend and its tests, and runs it
# under wine in a private prefix, with the registry values the tests read and an X display for the
# window tests. Usage: run_under_wine.sh <source root> <work folder>
set -euo pipefail
root="$1"
work="$2"
mkdir -p "$work"
here="$root/tests/windows"

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
exe="$work/platform_win32_test.exe"
echo "building $exe"
"$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -municode -static \
  -I"$root" -I"$here" "$root"/platform/win32/*.cpp "$here"/*.cpp \
  -o "$exe" -luser32 -ladvapi32 -liphlpapi -lshell32 -lole32 -luuid -lws2_32

export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installers
rm -rf "$WINEPREFIX"

display_fd_file="$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_fd_file" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" >/dev/null 2>&1 || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$display_fd_file" ] && break
  sleep 0.1
done
[ -s "$display_fd_file" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$display_fd_file")"

echo "making wine prefix"
timeout 120 wine wineboot -i >/dev/null 2>&1
if [ -f "$here/registry_fixture.sh" ]; then
  # shellcheck source=/dev/null
  source "$here/registry_fixture.sh"
fi

echo "running tests"
set +e
timeout 300 wine "$exe"
status=$?
set -e
exit $status
