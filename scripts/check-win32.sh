#!/usr/bin/env bash
# Compiles the Windows parts of the platform layer and the Qt-free shared code
# with the mingw-w64 cross compiler, and the executable's version resource and manifest with windres.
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
# The Qt-free shared code and the engine module's own socket code must build
# for Windows too. The cross compiler gets only the JSON headers of this machine.
mkdir -p "$out/include"
ln -s /usr/include/nlohmann "$out/include/nlohmann"
for f in src/core/*.cpp src/torrent_store/*.cpp src/tarvel/engines/*.cpp src/tarvel/boot_log.cpp src/torrent_downloader/port_check.cpp; do
  "$CXX" -std=c++20 -Wall -Wextra -Werror -Isrc -I"$out/include" -c "$f" -o "$out/$(basename "$f").o"
done
echo "shared code compiles for win32"
for rc in src/tarvel/win32/*.rc; do
  "$WINDRES" -c 65001 -I "$(dirname "$rc")" "$rc" -O coff -o "$out/$(basename "$rc").o"
done
echo "win32 version resource and manifest compile"
