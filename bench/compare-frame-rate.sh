#!/bin/bash
# Frame rate and CPU time per frame of the application against a minimal hand-written OpenGL
# program that draws the same frame (bench/KezReferenceFrame), interleaved on one X server:
# reference, application at each rate, reference, application, ... so that both see the same
# load. On a loaded machine the frame rates swing with the load; the CPU time per frame (all
# threads, the software rasteriser's included) and the renders per present much less.
#
#   bench/compare-frame-rate.sh [options] [build-dir]
#     --runs N          runs of each program (default 3, at least 3)
#     --rows R          the grid's Rows (default: the composition's own, 24)
#     --columns C       the grid's Columns (default: the composition's own, 230)
#     --size WxH        the window's size in pixels (default 1024x768)
#     --rates "A B"     the application's display-refresh rates in Hz (default "1000 60")
#     --seconds S       measured seconds of a reference run (default 10, as the application's)
#
# Uses $DISPLAY when it is set, else starts an Xvfb of its own (1920x1080x24) on
# $KEZ_BENCH_DISPLAY (default :97).
#
# Per run: frames presented per second, CPU ms per frame and, for the application, composition
# renders per present (from its debug frame-rate lines, frames 10 s to 20 s after start), with
# the load average. Then per program the median and the range of each figure, and the
# application's CPU per frame over the reference's (medians).
set -u
BUILD=build
RUNS=3
ROWS=0
COLUMNS=0
SIZE=1024x768
RATES="1000 60"
REFERENCE_SECONDS=10
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --rows) ROWS=$2; shift 2 ;;
    --columns) COLUMNS=$2; shift 2 ;;
    --size) SIZE=$2; shift 2 ;;
    --rates) RATES=$2; shift 2 ;;
    --seconds) REFERENCE_SECONDS=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    -*) echo "Error: unknown option $1 (see --help)." >&2; exit 2 ;;
    *) BUILD=$1; shift ;;
  esac
done
isCount() { [[ "$1" =~ ^[0-9]+$ ]]; }
if ! isCount "$RUNS" || [ "$RUNS" -lt 3 ] || ! isCount "$ROWS" || ! isCount "$COLUMNS" ||
   ! [[ "$SIZE" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]] || ! [[ "$REFERENCE_SECONDS" =~ ^[1-9][0-9]*$ ]]; then
  echo "Error: --runs takes a count of at least 3, --rows and --columns counts, --size WxH, --seconds whole seconds." >&2
  exit 2
fi
for hz in $RATES; do
  if ! [[ "$hz" =~ ^[1-9][0-9]*$ ]]; then echo "Error: --rates takes rates in whole Hz." >&2; exit 2; fi
done
WIDTH=${SIZE%x*}
HEIGHT=${SIZE#*x}
REF_ROWS=$([ "$ROWS" -gt 0 ] && echo "$ROWS" || echo 24)
REF_COLUMNS=$([ "$COLUMNS" -gt 0 ] && echo "$COLUMNS" || echo 230)

APP="$BUILD/app/bin/kez-composition"
REFERENCE="$BUILD/bench/KezReferenceFrame"
SETUP="$BUILD/bench/KezBenchSetUp"
. "$(dirname "$0")/bench-common.sh"
bench_require "kez-composition, KezReferenceFrame and KezBenchSetUp" "$APP" "$REFERENCE" "$SETUP"
bench_start

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
count_lines() { grep -c "$1" "$2" 2>/dev/null || true; }

# One run of the reference. Prints "<fps> <ms> 1".
reference_run() {
  local out
  out=$("$REFERENCE" "$REFERENCE_SECONDS" "$WIDTH" "$HEIGHT" 2 "$REF_ROWS" "$REF_COLUMNS" 2>&1)
  local fps ms
  fps=$(echo "$out" | grep -o '^[0-9.]* fps' | grep -o '^[0-9.]*')
  ms=$(echo "$out" | grep -o '^[0-9.]* ms' | grep -o '^[0-9.]*')
  echo "${fps:-0} ${ms:-0} 1"
}

# One run of the application at a rate: its frames presented per second and renders per present
# from the second frame-rate lines (10 s to 20 s), and its CPU time over the same ten seconds.
# Prints "<fps> <ms> <renders per present>".
app_run() {
  local hz=$1 log="$WORK/app.log" control="ipc://$WORK/control"
  : >"$log"
  KEZ_DEBUG=1 KEZ_DISPLAY_REFRESH_HZ=$hz "$APP" --kez-control "$control" >"$log" 2>&1 &
  local pid=$! waited=0
  if [ "$ROWS" -gt 0 ] || [ "$COLUMNS" -gt 0 ] || [ "$SIZE" != 1024x768 ]; then
    local size=()
    [ "$SIZE" != 1024x768 ] && size=("$WIDTH" "$HEIGHT")
    if ! "$SETUP" "$control" "$pid" "$ROWS" "$COLUMNS" "${size[@]}" >&2; then
      kill -KILL $pid 2>/dev/null
      wait $pid 2>/dev/null
      echo "failed"
      return
    fi
  fi
  while [ "$(count_lines ' fps$' "$log")" -lt 1 ] && [ $waited -lt 600 ]; do sleep 0.05; waited=$((waited + 1)); done
  local c1 t1 c2 t2
  c1=$(cpu_ticks $pid); t1=$(date +%s.%N)
  while [ "$(count_lines ' fps$' "$log")" -lt 2 ] && [ $waited -lt 1200 ]; do sleep 0.05; waited=$((waited + 1)); done
  c2=$(cpu_ticks $pid); t2=$(date +%s.%N)
  # The pacing line follows its frame-rate line at once.
  while [ "$(count_lines 'renders per present' "$log")" -lt 2 ] && [ $waited -lt 1220 ]; do
    sleep 0.05; waited=$((waited + 1))
  done
  kill -INT $pid 2>/dev/null
  for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  local fps rpp
  fps=$(grep -o '[0-9.]* fps$' "$log" | sed -n 2p | grep -o '^[0-9.]*')
  rpp=$(grep -o '[0-9.]* renders per present' "$log" | sed -n 2p | grep -o '^[0-9.]*')
  awk -v fps="${fps:-0}" -v rpp="${rpp:-0}" -v c1="$c1" -v c2="$c2" -v t1="$t1" -v t2="$t2" \
    -v hz="$(getconf CLK_TCK)" 'BEGIN { ms = (fps > 0) ? 1000 * (c2 - c1) / hz / (fps * (t2 - t1)) : 0;
      printf "%.1f %.2f %.3f", fps, ms, rpp }'
}

# Median and range of a column of numbers: "<median> (<min>-<max>)".
summary() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
    printf "%g (%g-%g)", m, v[1], v[NR] }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; else print 0 }'; }

grid="Rows x Columns $REF_ROWS x $REF_COLUMNS"
echo "frame rate: $grid, window ${WIDTH}x${HEIGHT}, $RUNS runs each, rates: $RATES Hz"
echo "load average: $(loadavg), $(nproc) cores"
: >"$WORK/results"
for run in $(seq "$RUNS"); do
  read -r fps ms rpp <<<"$(reference_run)"
  echo "run $run reference: $fps fps, $ms ms CPU per frame (load $(loadavg))"
  echo "reference $fps $ms $rpp" >>"$WORK/results"
  for hz in $RATES; do
    read -r fps ms rpp <<<"$(app_run "$hz")"
    if [ "$fps" = failed ]; then
      echo "Error: the application's set-up (Rows, Columns, window size) failed; no figures." >&2
      exit 1
    fi
    echo "run $run application at $hz Hz: $fps fps, $ms ms CPU per frame, $rpp renders per present (load $(loadavg))"
    echo "app$hz $fps $ms $rpp" >>"$WORK/results"
  done
done

echo "medians (ranges):"
for program in reference $(for hz in $RATES; do echo "app$hz"; done); do
  name=$([ "$program" = reference ] && echo "reference" || echo "application at ${program#app} Hz")
  fps=$(awk -v p="$program" '$1 == p { print $2 }' "$WORK/results" | summary)
  ms=$(awk -v p="$program" '$1 == p { print $3 }' "$WORK/results" | summary)
  rpp=$(awk -v p="$program" '$1 == p { print $4 }' "$WORK/results" | summary)
  echo "  $name: $fps fps, $ms ms CPU per frame, $rpp renders per present"
done
ref_ms=$(awk '$1 == "reference" { print $3 }' "$WORK/results" | median)
for hz in $RATES; do
  app_ms=$(awk -v p="app$hz" '$1 == p { print $3 }' "$WORK/results" | median)
  awk -v a="$app_ms" -v r="$ref_ms" -v hz="$hz" \
    'BEGIN { if (r > 0) printf "CPU per frame, application at %s Hz / reference: %.2f\n", hz, a / r }'
done
echo "load average: $(loadavg)"
"$(dirname "$0")/compare-recording-frame-rate.sh" "$BUILD"
