#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/bin/tarvel ]; then
  exec build/bin/tarvel
else
  echo "Built. The program's window is not part of this build yet."
fi
