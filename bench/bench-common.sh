# Shared by the frame-rate scripts (sourced): the programs a script needs, a work folder, and an
# X server of its own when none is given.

# bench_require "<targets to build>" FILE...: every FILE must be an executable.
bench_require() {
  local targets=$1
  shift
  for f in "$@"; do
    if [ ! -x "$f" ]; then
      echo "Error: $f is missing (build the $targets targets)." >&2
      exit 2
    fi
  done
}

# bench_start: makes $WORK (removed at exit) and, when $DISPLAY is not set, starts an Xvfb
# (1920x1080x24) on $KEZ_BENCH_DISPLAY (default :97), stopped at exit.
bench_start() {
  XVFB_PID=
  WORK=$(mktemp -d)
  trap 'bench_cleanup' EXIT
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=${KEZ_BENCH_DISPLAY:-:97}
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${DISPLAY#:}" ] && break; sleep 0.1; done
  fi
  export MESA_SHADER_CACHE_DISABLE=${MESA_SHADER_CACHE_DISABLE:-false}
}

bench_cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
