#!/usr/bin/env bash
# Starts the demo service on 127.0.0.1 and the application against it (sign in with
# demo / demo123). Stops the service when the application closes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
PORT=${DEMO_PORT:-18080}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target lexoria demo_service
"$BUILD/tools/demo_service/demo_service" --port "$PORT" &
demo=$!
trap 'kill "$demo" 2>/dev/null || true' EXIT
sleep 1
mkdir -p demo-run
cd demo-run
"../$BUILD/src/lexoria" --base-url "http://127.0.0.1:$PORT/" --profile demo "$@"
