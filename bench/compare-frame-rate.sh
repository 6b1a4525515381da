#!/bin/bash
# Frame rate of the application against a minimal hand-written OpenGL program that draws the
# same frame, one after the other on the same X server.
#
#   bench/compare-frame-rate.sh [build-dir] [seconds]
#
# build-dir defaults to ./build; seconds (per run) to 25. Uses $DISPLAY when it is set, else
# starts an Xvfb of its own (1920x1080x24) on $KEZ_BENCH_DISPLAY (default :97).
#
# 1. The reference (bench/KezReferenceFrame) draws as fast as it can for the measured seconds.
# 2. The application runs with the display link at 1000 Hz (frames it cannot present in time are
#    dropped by the drop rule); its debug line gives the frames presented per second.
# 3. The ratio of the two.
# 4. The application at the default 60 Hz.
# With each figure, the CPU time per frame (all threads, the software rasteriser's included): on
# a loaded machine the frame rates swing with the load, the CPU time per frame much less.
set -u
BUILD=${1:-build}
SECONDS_PER_RUN=${2:-25}  # the reference's; the application runs until its second fps line (~20 s)
APP="$BUILD/app/bin/kez-composition"
REFERENCE="$BUILD/bench/KezReferenceFrame"
for f in "$APP" "$REFERENCE"; do
  if [ ! -x "$f" ]; then
    echo "Error: $f is missing (build the kez-composition and KezReferenceFrame targets)." >&2
    exit 2
  fi
done

XVFB_PID=
cleanup() { [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=${KEZ_BENCH_DISPLAY:-:97}
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  sleep 1
fi
export MESA_SHADER_CACHE_DISABLE=${MESA_SHADER_CACHE_DISABLE:-false}

LOG=$(mktemp)
trap 'cleanup; rm -f "$LOG"' EXIT

# The application's frames per second from its second "fps" debug line (frames presented from
# 10 s to 20 s; the first line includes start-up), and its CPU time per frame over about the same
# ten seconds (all threads, from /proc). Prints "<fps> <ms>".
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
app_run() {
  local hz=$1
  KEZ_DEBUG=1 KEZ_DISPLAY_REFRESH_HZ=$hz "$APP" >"$LOG" 2>&1 &
  local pid=$! waited=0
  # Wait for the first line, then take the CPU time at the start and end of the next window.
  while ! grep -q ' fps$' "$LOG" && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  local c1 t1 c2 t2
  c1=$(cpu_ticks $pid); t1=$(date +%s.%N)
  while [ "$(grep -c ' fps$' "$LOG")" -lt 2 ] && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  c2=$(cpu_ticks $pid); t2=$(date +%s.%N)
  kill -INT $pid 2>/dev/null
  sleep 2
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  grep -o '[0-9.]* fps$' "$LOG" | sed -n 2p | awk -v c1="$c1" -v c2="$c2" -v t1="$t1" -v t2="$t2" \
    -v hz="$(getconf CLK_TCK)" '{ fps = $1; ms = (fps > 0) ? 1000 * (c2 - c1) / hz / (fps * (t2 - t1)) : 0;
      printf "%.1f %.2f", fps, ms }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
REFERENCE_OUT=$("$REFERENCE" "$((SECONDS_PER_RUN - 1))")
REF=$(echo "$REFERENCE_OUT" | grep -o '^[0-9.]* fps' | grep -o '^[0-9.]*')
REF_MS=$(echo "$REFERENCE_OUT" | grep -o '^[0-9.]* ms' | grep -o '^[0-9.]*')
echo "reference: ${REF:-0} fps, ${REF_MS:-?} ms CPU per frame"
read -r APP1000 APP1000_MS <<<"$(app_run 1000)"
echo "application at 1000 Hz: ${APP1000:-0} fps, ${APP1000_MS:-?} ms CPU per frame"
awk -v a="${APP1000:-0}" -v r="${REF:-0}" 'BEGIN { if (r > 0) printf "ratio: %.2f\n", a / r; else print "ratio: n/a" }'
read -r APP60 APP60_MS <<<"$(app_run 60)"
echo "application at 60 Hz: ${APP60:-0} fps, ${APP60_MS:-?} ms CPU per frame"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$(dirname "$0")/compare-recording-frame-rate.sh" "$BUILD"
