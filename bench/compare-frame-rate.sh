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
set -u
BUILD=${1:-build}
SECONDS_PER_RUN=${2:-25}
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

# The application's mean of its "fps" debug lines after the first (which includes start-up).
app_fps() {
  local hz=$1
  KEZ_DEBUG=1 KEZ_DISPLAY_REFRESH_HZ=$hz timeout -s INT "$((SECONDS_PER_RUN + 2))" "$APP" >"$LOG" 2>&1
  grep -o '[0-9.]* fps$' "$LOG" | awk 'NR == 1 { first = $1 } NR > 1 { s += $1; n++ }
    END { if (n) printf "%.1f", s / n; else if (first != "") printf "%.1f", first; else print "0" }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
REF=$("$REFERENCE" "$((SECONDS_PER_RUN - 1))" | grep -o '^[0-9.]*')
echo "reference: ${REF:-0} fps"
APP1000=$(app_fps 1000)
echo "application at 1000 Hz: $APP1000 fps"
awk -v a="$APP1000" -v r="${REF:-0}" 'BEGIN { if (r > 0) printf "ratio: %.2f\n", a / r; else print "ratio: n/a" }'
APP60=$(app_fps 60)
echo "application at 60 Hz: $APP60 fps"
