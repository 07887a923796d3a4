#!/bin/sh
# Grabs the scope selection screen, the harvest progress dialog and the history screen into
# docs/screenshots/ (offscreen; Chinese needs fonts-noto-cjk), running the UI bench once.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-views-rel}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_ui
tmp=$(mktemp -d)
QT_QPA_PLATFORM=offscreen LEXORIA_NO_KEYCHAIN=1 XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
  "$build/bench/ui/bench_ui" --reports "${REPORTS:-5000}" --screenshots "$root/docs/screenshots" 2>/dev/null
rm -rf "$tmp"
