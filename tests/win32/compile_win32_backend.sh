#!/usr/bin/env bash
# Compiles every source of the Windows backend with mingw-w64, so that it cannot rot unseen.
set -euo pipefail
root="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || cxx=x86_64-w64-mingw32-g++
status=0
for src in "$root"/platform/win32/*.cpp; do
  [ -e "$src" ] || continue
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -I"$root" -c "$src" -o "$out/$(basename "$src").o"; then
    echo "FAILED: $src"
    status=1
  else
    echo "ok: $(basename "$src")"
  fi
done
exit $status
