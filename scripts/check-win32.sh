#!/usr/bin/env bash
# Compiles the Windows parts of the platform layer with the mingw-w64 cross
# compiler, and the executable's version resource and manifest with windres.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++-posix
WINDRES=x86_64-w64-mingw32-windres
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for f in src/platform/win32*.cpp; do
  "$CXX" -std=c++20 -Wall -Wextra -Werror -Isrc -c "$f" -o "$out/$(basename "$f").o"
done
echo "win32 platform layer compiles"
for rc in src/tarvel/win32/*.rc; do
  "$WINDRES" -c 65001 -I "$(dirname "$rc")" "$rc" -O coff -o "$out/$(basename "$rc").o"
done
echo "win32 version resource and manifest compile"
