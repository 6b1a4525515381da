#!/usr/bin/env bash
# Installs what is missing, builds twice and runs the tests:
#   build/       normal build (-Werror): every label (unit, gl, window, app); window and app
#                tests run against an Xvfb server of their own
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer build: the unit and gl labels, and
#                the application tests of the frame path, the stops and the control channel
#   build-fuzz/  clang libFuzzer build of the value-type readers, run for KEZ_FUZZ_SECONDS (60)
# Fails when a build fails or any test fails. A label without tests yet is not a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
export MESA_SHADER_CACHE_DISABLE=true TZ=UTC
# unit and gl tests run headless, whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY

status=0
failed=()

# build/ is configured exactly as scripts/run.sh configures it, so that running one after the
# other builds only what changed.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEZ_WERROR=ON
cmake --build build -j "$JOBS"

# One X server for the tests that need a display.
XVFB_PID=""
cleanup() { if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi; }
trap cleanup EXIT
DISPLAY_NUMBER=99
while [ -e "/tmp/.X${DISPLAY_NUMBER}-lock" ] || [ -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ]; do
  DISPLAY_NUMBER=$((DISPLAY_NUMBER + 1))
done
Xvfb ":${DISPLAY_NUMBER}" -screen 0 1920x1080x24 -nolisten tcp >/tmp/kez-xvfb-$$.log 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ] && break; sleep 0.1; done
if [ ! -e "/tmp/.X11-unix/X${DISPLAY_NUMBER}" ]; then
  echo "test.sh: Xvfb did not start (see /tmp/kez-xvfb-$$.log)" >&2
  status=1
  failed+=("xvfb")
fi
export KEZ_TEST_DISPLAY=":${DISPLAY_NUMBER}"

(cd build && ctest -j "$JOBS" --output-on-failure -LE 'window|app') || { status=1; failed+=("build: unit+gl"); }
# One at a time: windows on one display would cover each other's pixels.
(cd build && DISPLAY="$KEZ_TEST_DISPLAY" ctest -j 1 --output-on-failure -L 'window|app') || {
  status=1
  failed+=("build: window+app")
}

# intercept_tls_get_addr=0: this libasan guesses the bounds of a dynamically loaded library's
# thread-local block from a header that glibc no longer writes; when the block happens to sit 16
# bytes into a page it reads a garbage range and LeakSanitizer's tracer crashes on it. Those
# blocks belong to Mesa's libraries, which the suppressions cover anyway.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON -DKEZ_WERROR=ON
cmake --build build-asan -j "$JOBS"
# LeakSanitizer's own tracer can fail on a busy machine ("LeakSanitizer has encountered a fatal
# error", after every assertion passed); a real leak is reported as "detected memory leaks" and
# fails as usual. Tests whose sanitizer failed that way are run once more.
asan_tests() {
  (cd build-asan && ctest -j "$JOBS" --output-on-failure -L 'unit|gl' --output-log ctest-asan.log) && return 0
  grep -q "LeakSanitizer has encountered a fatal error" build-asan/ctest-asan.log || return 1
  echo "test.sh: LeakSanitizer's tracer failed; running the failed tests once more"
  (cd build-asan && ctest -j "$JOBS" --output-on-failure --rerun-failed)
}
asan_tests || { status=1; failed+=("build-asan: unit+gl"); }

# The application itself on the sanitizer build, with its diagnostics on (KEZ_DEBUG=1): the
# frame path, the stop by each signal, by the runner and by the control channel, a stop while
# recording, after a flood of fires and at a slow refresh rate, and requests over the control
# channel. One at a time, on the tests' display.
ASAN_APP_TESTS='^RuntimeMain\.|ShowsMovingCyanPoints|ReadsPortValuesAndFiresThePublishedInputEvent'
ASAN_APP_TESTS+='|BadValuesGetErrorsAndTheAnimationGoesOn|CompositionAppStop\.|CompositionAppStopWhileRecording\.'
ASAN_APP_TESTS+='|CompositionAppFlood\.|StopsWithinTwoSecondsAtASlowRefreshRate'
(cd build-asan && DISPLAY="$KEZ_TEST_DISPLAY" KEZ_DEBUG=1 ctest -j 1 --output-on-failure -R "$ASAN_APP_TESTS") || {
  status=1
  failed+=("build-asan: app")
}

# The readers of every value type under libFuzzer (clang, with the sanitizers), for a bounded time.
FUZZ_SECONDS=${KEZ_FUZZ_SECONDS:-60}
if cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKEZ_FUZZ=ON \
    -DBUILD_TESTING=ON >/dev/null && cmake --build build-fuzz -j "$JOBS" --target fuzz_type_readers; then
  rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
  if build-fuzz/tests/fuzz_type_readers -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' build-fuzz/fuzz.log || true
  else
    tail -n 60 build-fuzz/fuzz.log
    status=1
    failed+=("fuzz: type readers")
  fi
else
  status=1
  failed+=("fuzz: build")
fi

if [ "$status" -eq 0 ]; then
  echo "test.sh: all tests passed"
else
  echo "test.sh: FAILED: ${failed[*]}" >&2
fi
exit $status
