#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it. It opens a window, so it needs
# an X display (DISPLAY); arguments are passed on (for example --help, --kez-licenses).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# build/ is configured exactly as scripts/test.sh configures it, so that running one after the
# other builds only what changed.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_WERROR=ON
cmake --build build -j "$(nproc)" --target kez-composition
exec build/app/bin/kez-composition "$@"
