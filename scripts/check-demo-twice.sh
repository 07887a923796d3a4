#!/usr/bin/env bash
# The README's demo run twice in a row, as a new user might: first without a display (the
# console demo), then under a virtual display (xvfb-run). Saves what the window shows once it
# has settled to docs/screenshots/demo_second_run.png (or the file given), then closes the
# window. Fails when the console run fails or nothing could be grabbed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BUILD=${BUILD_DIR:-build}
shot=$(realpath -m "${1:-docs/screenshots/demo_second_run.png}")

echo "== 1 of 2: without a display"
env -u DISPLAY -u WAYLAND_DISPLAY bash scripts/run-demo.sh

cmake -S scripts/grab_screen -B "$BUILD/grab_screen" -G Ninja >/dev/null
cmake --build "$BUILD/grab_screen" >/dev/null
grab="$root/$BUILD/grab_screen/grab_screen"

echo "== 2 of 2: with a display (xvfb-run)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export log grab shot
xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  set -u
  bash scripts/run-demo.sh >"$log" 2>&1 &
  demo=$!
  for _ in $(seq 1 1200); do
    grep -q "^Starting Lexoria" "$log" && break
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.5
  done
  sleep 8 # the splash, then the screen it leads to and that screen'"'"'s first request
  status=0
  "$grab" "$shot" || status=$?
  # Closes the window as a user would end the demo: the application started by this demo run.
  descendants() { for c in $(ps -o pid= --ppid "$1"); do echo "$c"; descendants "$c"; done; }
  for p in $(descendants "$demo"); do
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = lexoria ] && kill "$p" 2>/dev/null
  done
  wait "$demo" || true
  exit "$status"'
sed -n '/^Demo service/,$p' "$log"
echo "Screenshot of the second run: $shot"
