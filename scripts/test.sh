#!/usr/bin/env bash
# Installs what is missing, builds twice and runs the tests:
#   build/       normal build (-Werror): every label (unit, gl, window, app), under Xvfb
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer build: the unit and gl labels
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
export MESA_SHADER_CACHE_DISABLE=true TZ=UTC

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_WERROR=ON
cmake --build build -j "$JOBS"

# One X server for the tests that need a display.
XVFB_PID=""
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT
DISPLAY_NUMBER=99
while [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ]; do DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1)); done
Xvfb ":${DISPLAY_NUMBER}" -screen 0 1920x1080x24 -nolisten tcp >/tmp/kez-xvfb.log 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ] && break; sleep 0.1; done
export KEZ_TEST_DISPLAY=":${DISPLAY_NUMBER}"

status=0
# Only window and app tests see the display; unit and gl tests run headless.
(cd build && ctest -j "$JOBS" --output-on-failure -LE 'window|app') || status=1
(cd build && DISPLAY="$KEZ_TEST_DISPLAY" ctest -j 4 --output-on-failure -L 'window|app') || status=1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_WERROR=ON
cmake --build build-asan -j "$JOBS"
(cd build-asan && ctest -j "$JOBS" --output-on-failure -L 'unit|gl') || status=1

exit $status
