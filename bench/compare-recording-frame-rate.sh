#!/bin/bash
# Frame rate of the application without and with a movie being recorded, in the same run: the
# two kinds of run alternate, and the medians are compared (recording must keep at least 0.9 of
# the frame rate without).
#
#   bench/compare-recording-frame-rate.sh [build-dir] [rounds] [hz]
#
# build-dir defaults to ./build; rounds (pairs of runs) to 3; hz (the display link's rate) to 60.
# Uses $DISPLAY when it is set, else starts an Xvfb of its own (1920x1080x24) on
# $KEZ_BENCH_DISPLAY (default :97). Each run lasts until the application's second "fps" debug
# line (frames presented from 10 s to 20 s); a recording run starts recording (Ctrl+Alt+E) as soon
# as the window is up and stops it before the application is stopped, and the saved movie is
# checked with ffprobe. With each figure, the CPU time per frame (all threads, from /proc).
set -u
BUILD=${1:-build}
ROUNDS=${2:-3}
HZ=${3:-60}
APP="$BUILD/app/bin/kez-composition"
SEND_KEY="$BUILD/bench/KezSendRecordingKey"
. "$(dirname "$0")/bench-common.sh"
bench_require "kez-composition and KezSendRecordingKey" "$APP" "$SEND_KEY"
bench_start
LOG="$WORK/log"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
# One run; "record" as the first argument records meanwhile. Prints "<fps> <ms> <movie frames>".
app_run() {
  local record=$1
  rm -rf "$WORK/movies" "$WORK/tmp"
  mkdir -p "$WORK/movies" "$WORK/tmp"
  KEZ_DEBUG=1 KEZ_DISPLAY_REFRESH_HZ=$HZ KEZ_MOVIE_FOLDER="$WORK/movies" TMPDIR="$WORK/tmp" "$APP" >"$LOG" 2>&1 &
  local pid=$! waited=0
  if [ "$record" = record ]; then "$SEND_KEY" $pid 60 >/dev/null 2>&1 || echo "Error: couldn't start recording" >&2; fi
  while ! grep -q ' fps$' "$LOG" && [ $waited -lt 300 ]; do sleep 0.1; waited=$((waited + 1)); done
  local c1 t1 c2 t2
  c1=$(cpu_ticks $pid); t1=$(date +%s.%N)
  while [ "$(grep -c ' fps$' "$LOG")" -lt 2 ] && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
  c2=$(cpu_ticks $pid); t2=$(date +%s.%N)
  local frames=-
  if [ "$record" = record ]; then
    "$SEND_KEY" $pid 10 >/dev/null 2>&1
    # The movie is saved once the recorder has finished it.
    waited=0
    while ! grep -q 'Save Movie To:' "$LOG" && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
    local movie
    movie=$(ls "$WORK/movies"/*.mov 2>/dev/null | head -1)
    [ -n "$movie" ] && frames=$(ffprobe -v error -count_frames -select_streams v:0 \
      -show_entries stream=nb_read_frames -of csv=p=0 "$movie" 2>/dev/null)
  fi
  kill -INT $pid 2>/dev/null
  waited=0
  while kill -0 $pid 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  local dropped blocking
  dropped=$(grep -c "isn't keeping up" "$LOG")
  # The recorder's own average of the time it held up the rendering path per frame, in ms.
  blocking=$(grep -o 'render-blocking record time per frame: [0-9.e-]*' "$LOG" | awk '{ printf "%.1f", 1000 * $NF }')
  grep -o '[0-9.]* fps$' "$LOG" | sed -n 2p | awk -v c1="$c1" -v c2="$c2" -v t1="$t1" -v t2="$t2" \
    -v hz="$(getconf CLK_TCK)" -v frames="${frames:--}" -v dropped="$dropped" -v blocking="${blocking:--}" '{
      fps = $1; ms = (fps > 0) ? 1000 * (c2 - c1) / hz / (fps * (t2 - t1)) : 0;
      printf "%.1f %.2f %s %s %s", fps, ms, frames, dropped, blocking }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2];
  else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "recording comparison at $HZ Hz, $ROUNDS rounds"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
PLAIN=() RECORDING=()
for ((round = 1; round <= ROUNDS; ++round)); do
  read -r fps ms _ _ _ <<<"$(app_run plain)"
  echo "round $round without recording: ${fps:-0} fps, ${ms:-?} ms CPU per frame (load $(cut -d' ' -f1 /proc/loadavg))"
  PLAIN+=("${fps:-0}")
  read -r fps ms frames dropped blocking <<<"$(app_run record)"
  echo "round $round while recording:   ${fps:-0} fps, ${ms:-?} ms CPU per frame, movie of ${frames:--} frames," \
    "${dropped:-0} dropped by the encoder, ${blocking:--} ms a frame on the rendering path" \
    "(load $(cut -d' ' -f1 /proc/loadavg))"
  RECORDING+=("${fps:-0}")
done
P=$(printf '%s\n' "${PLAIN[@]}" | median)
R=$(printf '%s\n' "${RECORDING[@]}" | median)
echo "median without recording: $P fps; median while recording: $R fps"
awk -v p="$P" -v r="$R" 'BEGIN { if (p > 0) { ratio = r / p; verdict = "below 0.9";
  if (ratio >= 0.9) verdict = "at least 0.9: recording keeps the frame rate";
  printf "ratio: %.2f (%s)\n", ratio, verdict } else print "ratio: n/a" }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
