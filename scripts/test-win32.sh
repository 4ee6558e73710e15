#!/usr/bin/env bash
# Builds the Qt-free libraries, their tests and the Windows-only tests for
# Windows with mingw-w64 and runs them under Wine (cmake/wine-run.sh).
# The staging root gets Debian's JSON headers, its libcurl headers (for the
# compile check only; they are the same on every platform) and a mingw build
# of the GoogleTest sources Debian ships; nothing else of this machine's
# headers or libraries reaches the cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
out="${WIN32_BUILD_DIR:-build-win32}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
stage="$out/stage"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${JOBS:-$(nproc)}"

mkdir -p "$stage/include" "$stage/share/cmake"
rm -rf "$stage/include/nlohmann" "$stage/share/cmake/nlohmann_json" "$stage/include/curl"
cp -r /usr/include/nlohmann "$stage/include/nlohmann"
cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/nlohmann_json"
cp -r "/usr/include/$(gcc -print-multiarch)/curl" "$stage/include/curl"

if [ ! -f "$stage/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$out/googletest" -G Ninja --toolchain "$toolchain" \
    -DSORVANE_STAGE="$stage" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$out/googletest" -j "$jobs" >/dev/null
  cmake --install "$out/googletest" >/dev/null
fi

# The prefix's wineserver (and Wine's own service processes) end with the run.
trap 'WINEPREFIX="$out/project/wineprefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k 2>/dev/null || true' EXIT

cmake -S . -B "$out/project" -G Ninja --toolchain "$toolchain" -DSORVANE_STAGE="$stage" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_BUILD_TESTS=ON
cmake --build "$out/project" -j "$jobs"
cd "$out/project"
ctest --output-on-failure -j "${TEST_JOBS:-4}" --timeout 300 "$@"
