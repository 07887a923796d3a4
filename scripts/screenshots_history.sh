#!/usr/bin/env bash
# Saves the history screen's shots into docs/screenshots/ (offscreen; Chinese needs
# fonts-noto-cjk): the columns with 学校 and 学号, 50 rows a page, the end of a run, a whole
# reason on hover, and the per-class overview of two schools with the export's question; at
# 1280 x 800, at the window's minimum 1024 x 640 (*_1024x640.png) and at twice the scale
# (*_2x.png). The shots are taken by the view tests that check those screens.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
OUT=${LEXORIA_SCREENSHOT_DIR:-docs/screenshots}
cmake --build "$BUILD" --target views_screens
mkdir -p "$OUT"
out_abs=$(cd "$OUT" && pwd)
exe=$(pwd)/$BUILD/tests/views/views_screens
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Private folders: the real home and history are never written.
mkdir -p "$work/config" "$work/runtime" "$work/data" && chmod 700 "$work/runtime"
tests=(columnsAndSearchByNumber rowsAPageAndOrderRemembered exportOfTheChosenClass fullReasonOnHover runEndNotice)
run() {
  (cd "$work" && env QT_QPA_PLATFORM=offscreen LEXORIA_DATA_DIR=. LEXORIA_NO_KEYCHAIN=1 \
     XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
     XDG_STATE_HOME="$work/state" LEXORIA_PROFILE=screenshots-history LEXORIA_SCREENSHOT_DIR="$out_abs" \
     "$@" "$exe" "${tests[@]}")
}
run
run LEXORIA_SCREENSHOT_MINIMUM=1 LEXORIA_SCREENSHOT_SUFFIX=_1024x640
run LEXORIA_SCREENSHOT_MINIMUM=1 LEXORIA_SCREENSHOT_SUFFIX=_2x QT_SCALE_FACTOR=2
