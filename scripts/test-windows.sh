#!/bin/bash
# Runs the Windows build (scripts/build-windows.sh) under Wine.
#
#   scripts/test-windows.sh              the Windows test programs, offscreen, one by one
#   scripts/test-windows.sh --installer  the installer as a teacher meets it (see below)
#
# Test programs: every program of build-windows/windows-tests.tsv runs under Wine in its own
# working folder with its time limit and the offscreen platform; the ones the Windows build
# cannot make are listed with the reason. Ends with "N passed, N failed".
#
# Installer: the NSIS installer installs silently (/S) into a Wine prefix of its own; the
# installed lexoria-cli.exe signs in to the Linux demo service on 127.0.0.1 and downloads a
# project into a save folder whose path holds Chinese folder names and passes 260
# characters; the installed lexoria.exe starts under Xvfb and its sign-in screen is saved as
# docs/screenshots/windows_signin.png; the uninstaller runs and the teacher's data must stay.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${LEXORIA_WIN_CACHE:-/var/cache/lexoria-windows}
BUILD=${LEXORIA_WIN_BUILD:-$ROOT/build-windows}
mode=tests
[[ ${1:-} == --installer ]] && mode=installer

export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
# A Chinese Windows: code page 936 and Chinese user interface language.
# (Wine takes it from LC_ALL; the host needs no such locale.)
wine() { env LC_ALL=zh_CN.UTF-8 wine "$@"; }
# A prefix of its own per mode, kept between runs (the first start takes a while).
export WINEPREFIX=$BUILD/wine-$mode
fresh_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # A real Chinese Windows brings its own CJK fonts; a Wine prefix has none.
  local font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  [[ -f $font ]] && cp -u "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  return 0
}

# The folders the DLLs of an uninstalled build come from: Qt, the other dependencies and
# MinGW's runtime.
dll_path() {
  local dirs=() d
  for d in "$CACHE"/*/bin; do dirs+=("$(winepath -w "$d" 2>/dev/null)"); done
  d=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  dirs+=("$(winepath -w "$d")")
  d=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
  dirs+=("$(winepath -w "$(cd "$d" && pwd)")")
  (IFS=';'; echo "${dirs[*]}")
}

run_tests() {
  local list=$BUILD/windows-tests.tsv
  [[ -f $list ]] || { echo "no $list: run scripts/build-windows.sh first" >&2; exit 1; }
  fresh_prefix
  WINEPATH=$(dll_path)
  export WINEPATH
  local results=$BUILD/windows-test-results.tsv logs=$BUILD/windows-test-logs
  mkdir -p "$logs"
  : >"$results"
  local passed=0 failed=0 notbuilt=0 name exe limit workdir status start
  while IFS=$'\t' read -r name exe limit workdir; do
    [[ -z $name ]] && continue
    if [[ $exe == "not built:"* ]]; then
      printf '%-28s %s\n' "$name" "$exe" | tee -a "$results"
      notbuilt=$((notbuilt + 1))
      continue
    fi
    mkdir -p "$workdir"
    start=$(date +%s)
    status=0
    (cd "$workdir" && QT_QPA_PLATFORM=offscreen LEXORIA_NO_KEYCHAIN=1 \
       LEXORIA_PROFILE="test-$name" LEXORIA_SOURCE_DIR="$ROOT" LEXORIA_BINARY_DIR="$BUILD" \
       timeout -k 10 "$limit" env LC_ALL=zh_CN.UTF-8 wine "$exe" >"$logs/$name.log" 2>&1) || status=$?
    if ((status == 0)); then
      passed=$((passed + 1))
      printf '%-28s pass (%d s)\n' "$name" $(( $(date +%s) - start )) | tee -a "$results"
    else
      failed=$((failed + 1))
      printf '%-28s FAIL exit %d (%d s), log %s\n' "$name" "$status" $(( $(date +%s) - start )) \
        "$logs/$name.log" | tee -a "$results"
    fi
  done <"$list"
  # Where Wine is not Windows: the paths, names and credential sizes the tests cannot see
  # refused under Wine.
  x86_64-w64-mingw32-gcc-posix -O1 -o "$BUILD/wine_limits.exe" "$ROOT/packaging/windows/wine_limits.c" -ladvapi32
  mkdir -p "$BUILD/wine-limits" && (cd "$BUILD/wine-limits" && wine "$BUILD/wine_limits.exe") | tee "$BUILD/wine-limits.txt"
  wineserver -k 2>/dev/null || true
  echo "not built for Windows: $notbuilt"
  echo "$passed passed, $failed failed"
  ((failed == 0))
}

# ---- the installer ----------------------------------------------------------------------
service_pid=
xvfb_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}

run_installer() {
  local installer
  installer=$(ls "$BUILD"/lexoria-*-win64.exe 2>/dev/null | head -1)
  [[ -n $installer ]] || { echo "no installer in $BUILD: run scripts/build-windows.sh" >&2; exit 1; }
  # The Linux demo service (tools/demo_service) from a Linux build of its own.
  local linux_build=$ROOT/build-linux-demo
  if [[ ! -x $linux_build/tools/demo_service/demo_service ]]; then
    nice -n 19 cmake -S "$ROOT" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    nice -n 19 cmake --build "$linux_build" -j 2 --target demo_service >/dev/null
  fi
  trap cleanup EXIT
  rm -rf "$WINEPREFIX"
  fresh_prefix
  local out=$BUILD/installer-run
  rm -rf "$out" && mkdir -p "$out"

  echo "== silent install"
  local t=$(date +%s)
  wine "$installer" /S
  wineserver -w
  local instdir=$WINEPREFIX/drive_c/Program\ Files/Lexoria
  [[ -f $instdir/bin/lexoria-cli.exe ]] || { echo "not installed: $instdir" >&2; exit 1; }
  echo "installed in $(( $(date +%s) - t )) s: $(du -sh "$instdir" | cut -f1) in $instdir"

  "$linux_build/tools/demo_service/demo_service" --port 0 --seed default >"$out/service.out" \
    2>"$out/service.log" &
  service_pid=$!
  local port= i
  for i in $(seq 1 300); do
    port=$(sed -n 's/^LISTENING \([0-9][0-9]*\)$/\1/p' "$out/service.out")
    [[ -n $port ]] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$out/service.log"; exit 1; }
    sleep 0.1
  done
  [[ -n $port ]] || { echo "the demo service named no port" >&2; exit 1; }
  local url=http://127.0.0.1:$port/

  # The teacher's folder: under Documents, Chinese names, the whole path past 260 characters.
  local docs=$WINEPREFIX/drive_c/users/$USER/Documents
  local save=$docs/Lexoria/作文批改报告/二〇二六学年第一学期/初三年级语文组/期中考试作文批改报告汇总
  while (( $(printf '%s' "C:/users/$USER/Documents${save#$docs}" | LC_ALL=C.UTF-8 wc -m) < 240 )); do
    save=$save/按班级整理的学生作文批改报告下载文件夹
  done
  mkdir -p "$save"
  local cli=C:\\Program\ Files\\Lexoria\\bin\\lexoria-cli.exe
  echo "== console client: sign in, download project 1001"
  cd "$docs/Lexoria"
  printf 'demo123\n' | wine "$cli" login --account demo --base-url "$url" --profile demo \
    >"$out/login.out" 2>&1 || { cat "$out/login.out"; exit 1; }
  local status=0
  t=$(date +%s)
  wine "$cli" download 1001 --save-dir "$(winepath -w "$save")" --base-url "$url" --profile demo \
    >"$out/download.out" 2>&1 || status=$?
  echo "download: exit $status in $(( $(date +%s) - t )) s"
  tail -5 "$out/download.out"
  local count longest
  count=$(find "$save" -type f -name '*.pdf' | wc -l)
  longest=$(find "$save" -type f -name '*.pdf' | LC_ALL=C.UTF-8 awk -v p="$WINEPREFIX/drive_c" \
    '{ sub(p, "C:"); print length($0) }' | sort -n | tail -1)
  echo "PDF files: $count, longest Windows path: ${longest:-0} characters"
  sqlite3 "$docs/Lexoria/data/report.db" \
    "select status, count(*) from download_records group by status;" 2>&1 | tee "$out/records.txt" || true

  echo "== window program under Xvfb"
  local display=:$(( 90 + RANDOM % 9 ))
  Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 2
  (DISPLAY=$display wine "C:\\Program Files\\Lexoria\\bin\\lexoria.exe" --base-url "$url" \
     --profile fresh >"$out/lexoria.out" 2>&1 &)
  # The sign-in screen is up when its window is mapped; bounded wait for it.
  for i in $(seq 1 120); do
    DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q 'Lexoria' && break
    sleep 0.5
  done
  sleep 3
  mkdir -p "$ROOT/docs/screenshots"
  DISPLAY=$display import -window root "$ROOT/docs/screenshots/windows_signin.png" 2>/dev/null ||
    echo "no screenshot (imagemagick's import missing)"
  wineserver -k 2>/dev/null || true

  echo "== uninstall"
  wine "$instdir/Uninstall.exe" /S
  wineserver -w
  sleep 2
  [[ ! -e $instdir/bin/lexoria-cli.exe ]] && echo "program removed" || echo "program still there"
  [[ -f $docs/Lexoria/data/report.db ]] && echo "database kept" || echo "DATABASE GONE"
  echo "PDF files after uninstall: $(find "$save" -type f -name '*.pdf' | wc -l)"
  return "$status"
}

if [[ $mode == tests ]]; then run_tests; else run_installer; fi
