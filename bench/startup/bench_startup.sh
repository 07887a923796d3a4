#!/usr/bin/env bash
# Start-up to the first painted frame of the splash screen, over several runs, each with a
# fresh profile, on one Xvfb server started once (its start-up is not counted).
#
#   bash bench/startup/bench_startup.sh [--runs N] [--build DIR]
#
# Builds the `lexoria` target of the shipped build type in DIR (default build-release) when it is
# missing. Each run starts the application with LEXORIA_REPORT_FIRST_FRAME=1; it prints
# "first-frame-ms <n>" (time since its own static initialisation) once the splash page has
# painted. The figure that counts is measured here, from just before the process is spawned
# to that line being read: it includes loading the program and its libraries.
# The runs happen inside a D-Bus session with an unlocked gnome-keyring where one can be
# started, as on a desktop, because start-up reads the credential store.
set -euo pipefail

runs=10
build="build-release"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    *) echo "usage: $0 [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
case "$runs" in '' | *[!0-9]* | 0) echo "--runs needs a positive number" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/../.." && pwd)
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/src/lexoria"
self="$root/bench/startup/bench_startup.sh"

if [ -z "${inner:-}" ]; then
  if [ ! -x "$bin" ] || [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
  fi
  cmake --build "$build" --target lexoria >/dev/null
  command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb xauth)" >&2; exit 1; }
  unset DISPLAY WAYLAND_DISPLAY
  inner_cmd=(bash "$self" --inner --runs "$runs" --build "$build")
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    # The keyring keeps its files under a throw-away home.
    keyhome=$(mktemp -d)
    trap 'rm -rf "$keyhome"' EXIT
    mkdir -p "$keyhome/runtime" && chmod 700 "$keyhome/runtime"
    HOME="$keyhome" XDG_RUNTIME_DIR="$keyhome/runtime" XDG_DATA_HOME="$keyhome/share" \
      xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- sh -c '
        echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 ||
          echo "note: gnome-keyring did not start; the credential store is absent" >&2
        exec "$@"' sh "${inner_cmd[@]}"
  else
    echo "note: no dbus-run-session/gnome-keyring: running without a credential store" >&2
    xvfb-run -a -s "-screen 0 1280x800x24" "${inner_cmd[@]}"
  fi
  exit $?
fi

# ---- inside the Xvfb server ------------------------------------------------------------
unset QT_QPA_PLATFORM LEXORIA_NO_KEYCHAIN LEXORIA_BASE_URL
scratch=$(mktemp -d)
app=
cleanup() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Microseconds since the epoch, from bash itself (no process spawned to read the clock).
now_us() { local t=$EPOCHREALTIME; echo $(( ${t%.*} * 1000000 + 10#${t#*.} )); }

# One start: sets spawn_ms (spawn to first frame) and inproc_ms (as the app reports it). The app is ended at the first
# frame, long before the splash screen moves on, so the service address (loopback, nothing
# listening) is never contacted.
measure() {
  local n=$1 dir="$scratch/run$1" fifo="$scratch/fifo$1" line t0 t1
  mkdir -p "$dir/config" "$dir/cwd"
  mkfifo "$fifo"
  t0=$(now_us)
  (cd "$dir/cwd" && XDG_CONFIG_HOME="$dir/config" LEXORIA_REPORT_FIRST_FRAME=1 \
     exec "$bin" --base-url http://127.0.0.1:1/ --profile "bench-startup-$n" >"$fifo" 2>"$dir/stderr") &
  app=$!
  exec 3<"$fifo"
  if ! read -r -t 30 line <&3; then
    echo "run $n: no first frame within 30 s; its stderr:" >&2
    cat "$dir/stderr" >&2
    exit 1
  fi
  t1=$(now_us)
  exec 3<&-
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
  case "$line" in
    "first-frame-ms "*) ;;
    *) echo "run $n: unexpected output: $line" >&2; exit 1 ;;
  esac
  spawn_ms=$(( (t1 - t0 + 500) / 1000 ))
  inproc_ms=${line#first-frame-ms }
}

# min, median, max of whole numbers given one per line.
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %d  median %g  max %d", v[1], m, v[NR] }'
}

echo "binary: $bin"
echo "display: $DISPLAY (Xvfb 1280x800x24), runs: $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)"
measure 0
echo "warm-up run (not counted): ${spawn_ms} ms from spawn, ${inproc_ms} ms in process"
ext=() inproc=()
for i in $(seq 1 "$runs"); do
  measure "$i"
  ext+=("$spawn_ms") inproc+=("$inproc_ms")
  echo "run $i: ${spawn_ms} ms from spawn (${inproc_ms} ms in process)"
done
echo "spawn to first frame (ms): $(printf '%s\n' "${ext[@]}" | stats)"
echo "in process, static init to first frame (ms): $(printf '%s\n' "${inproc[@]}" | stats)"
