#!/usr/bin/env bash
# Builds the screenshot driver if needed and saves the screens, as drawn under a virtual X
# display, into docs/screenshots/ (splash.png, login.png, network_settings.png, home.png,
# save_folder.png, ...), then again at 1024 x 640 (*_1024x640.png) and at 2x (*_2x.png).
# The driver starts the demo service in-process on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
OUT=${LEXORIA_SCREENSHOT_DIR:-docs/screenshots}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target ui_screenshots
mkdir -p "$OUT"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Private configuration and runtime folders: the real home is never written.
mkdir -p "$work/config" "$work/runtime" && chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" LEXORIA_NO_KEYCHAIN=1
unset QT_QPA_PLATFORM
out_abs=$(cd "$OUT" && pwd)
exe=$(pwd)/$BUILD/tests/ui/ui_screenshots
(cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$out_abs")
# Every screen again at the window's minimum size, and at twice the scale: nothing may be cut.
(cd "$work" && LEXORIA_SCREENSHOT_MINIMUM=1 LEXORIA_SCREENSHOT_SUFFIX=_1024x640 \
   xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$out_abs")
(cd "$work" && LEXORIA_SCREENSHOT_MINIMUM=1 LEXORIA_SCREENSHOT_SUFFIX=_2x QT_SCALE_FACTOR=2 \
   xvfb-run -a -s "-screen 0 2560x1600x24" "$exe" "$out_abs")
