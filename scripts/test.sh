#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The benchmarks are built too (never run here), so a change that breaks
# one shows at once.
bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_BUILD_TESTS=ON -DSORVANE_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j "${TEST_JOBS:-4}" --timeout 600

# The formatting and process tests once more under a comma locale: every
# number the program writes must stay the same. The locale is made in the
# build folder with localedef, whatever locales the machine has.
locale_dir="$(pwd)/locale"
[ -d "$locale_dir/de_DE.UTF-8" ] || { mkdir -p "$locale_dir" && localedef -i de_DE -f UTF-8 "$locale_dir/de_DE.UTF-8" || true; }
echo "== formatting and process tests under de_DE.UTF-8"
LOCPATH="$locale_dir" LC_ALL=de_DE.UTF-8 SORVANE_EXPECT_COMMA_LOCALE=1 \
  ctest --output-on-failure -j "${TEST_JOBS:-4}" --timeout 600 -L '^comma_locale$'
cd - >/dev/null

# The Windows build of the Qt-free code and its tests, run under Wine.
echo "== Windows tests under Wine"
bash scripts/test-win32.sh
