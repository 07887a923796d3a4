#!/usr/bin/env bash
# The download engine, fault and fuzz tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own, then run; any finding fails the
# run. The empty 200 body case runs many times over, as its crash once came only in some runs.
#
#   bash scripts/test-sanitizers.sh            build-sanitize/, every core of the machine
#   BUILD_DIR=dir JOBS=2 EMPTY_BODY_RUNS=200 bash scripts/test-sanitizers.sh
#
# Only the targets run here are built (a sanitized build of everything costs far more).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build-sanitize}
JOBS=${JOBS:-$(nproc)}
EMPTY_BODY_RUNS=${EMPTY_BODY_RUNS:-50}

LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS="$SAN" -DCMAKE_EXE_LINKER_FLAGS="$SAN"

# The tests of the transfer layer and the download engine, the database, the faults and the
# fuzz targets (their bounded mutation loops).
TESTS=(engine_download engine_download_pipeline engine_download_kill engine_harvest
       db_write_queue db_download_database
       faults_database faults_harvest faults_restart
       fuzz_login fuzz_profile fuzz_projects fuzz_reports fuzz_recovery)
TARGETS=("${TESTS[@]}" engine_download_child lexoria-cli)
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

# Any report is a failure; leaks are reported at exit too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
regex="^($(IFS='|'; echo "${TESTS[*]}"))\$"
(cd "$BUILD" && ctest -R "$regex" --output-on-failure -j2 --output-junit sanitizer-junit.xml \
   --test-output-size-passed 67108864 --test-output-size-failed 67108864) || status=1
# What these tests skip is held to the same list as the suite's.
python3 scripts/check_skips.py --platform linux --junit "$BUILD/sanitizer-junit.xml" || status=1

# The empty 200 body, over and over: a frame destroyed with work pending on it shows up here
# as a use after free. The first failure stops the loop.
engine_download="$(cd "$BUILD" && pwd)/tests/engine/engine_download"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/runtime" "$scratch/data"
chmod 700 "$scratch/runtime"
(
  cd "$scratch"
  export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
         XDG_DATA_HOME="$scratch/data" LEXORIA_PROFILE=sanitizers LEXORIA_NO_KEYCHAIN=1
  failed=0
  for ((i = 1; i <= EMPTY_BODY_RUNS; i++)); do
    if ! "$engine_download" -silent "faultsEndAsTheyShould:empty 200 body" >"$scratch/run.log" 2>&1; then
      cat "$scratch/run.log"
      failed=1
      break
    fi
  done
  echo "empty 200 body: $((i > EMPTY_BODY_RUNS ? EMPTY_BODY_RUNS : i)) runs, $failed failed"
  [ "$failed" -eq 0 ]
) || status=1

covered="ASan+UBSan (leaks included), ${#TESTS[@]} test programs: ${TESTS[*]}; the empty 200 body $EMPTY_BODY_RUNS times"
if [ "$status" -eq 0 ]; then
  echo "ci: sanitizers: no findings: $covered"
else
  echo "ci: sanitizers: FAILED (see the reports above): $covered" >&2
fi
exit "$status"
