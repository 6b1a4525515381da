#!/usr/bin/env bash
# Installs what is missing, builds the application and runs it (needs an X display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target kez-composition
exec build/app/bin/kez-composition "$@"
