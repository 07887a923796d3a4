#!/usr/bin/env bash
# Builds everything and runs every test through CTest on the build the packages ship (the
# build type of CMakeLists.txt), then the skip gate: a test that skipped something not listed
# for Linux in tests/expected_skips.txt fails the run. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
# ccache makes a rebuild of unchanged sources cheap; paths are taken relative to the checkout so
# clones in other folders share the cache.
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja "${LAUNCHER[@]}"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
type=$(cache_value CMAKE_BUILD_TYPE)
shipped=$(cache_value LEXORIA_SHIPPED_BUILD_TYPE)
echo "ci: build type $type ($(cache_value "CMAKE_CXX_FLAGS_${type^^}")), the packages' build: $shipped"
if [ "$type" != "$shipped" ]; then
  echo "ci: FAILED: $BUILD is configured $type; the suite runs on the shipped build ($shipped)" >&2
  exit 1
fi
cmake --build "$BUILD" -j"$(nproc)"
root=$PWD
cd "$BUILD"
status=0
# The JUnit report keeps every test's whole output for the skip gate.
ctest --output-on-failure -j2 --timeout 600 --output-junit ctest-junit.xml \
  --test-output-size-passed 67108864 --test-output-size-failed 67108864 || status=1
python3 "$root/scripts/check_skips.py" --platform linux --junit ctest-junit.xml || status=1
exit "$status"
