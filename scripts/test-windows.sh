#!/bin/bash
# Runs the Windows build (scripts/build-windows.sh) under Wine.
#
#   scripts/test-windows.sh              the Windows test programs, offscreen, one by one
#   scripts/test-windows.sh NAME...      only the named test programs
#   scripts/test-windows.sh --installer  the installer as a teacher meets it (see below)
#   scripts/test-windows.sh --bench      2,000 reports of 200 KB: the Windows console client
#                                        under Wine beside the Linux one, same demo service
#
# Test programs: every program of build-windows/windows-tests.tsv runs under Wine in its own
# working folder with its time limit and the offscreen platform; the ones the Windows build
# cannot make are listed with the reason. Ends with "N passed, N failed". Qt Test writes its
# report to the debugger (OutputDebugString) when it has no console, so it is told a file.
# Wine hands no QT_* variable of Linux to Windows programs (QT_QPA_PLATFORM is lost), so the
# offscreen platform is set in the prefix's own environment (HKCU\Environment).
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
[[ ${1:-} == --bench ]] && mode=bench
only_tests=()
[[ $mode == tests ]] && only_tests=("$@")

# winemenubuilder would copy the Start-menu entries into the Linux desktop menus of the home folder.
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A Chinese Windows: code page 936 and Chinese user interface language.
# (Wine takes it from LC_ALL; scripts/build-windows.sh makes the zh_CN.UTF-8 locale.)
wine() { env LC_ALL=zh_CN.UTF-8 wine "$@"; }
# A prefix of its own per mode, kept between runs (the first start takes a while).
export WINEPREFIX=$BUILD/wine-$mode
fresh_prefix() {
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # Wine links Documents, Desktop, ... of the Windows account to the Linux home folder; a
  # Windows account has folders of its own, and nothing here may write into the home folder.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [[ -L $link ]]; then rm "$link" && mkdir "$link"; fi
  done
  # A real Chinese Windows brings its own CJK fonts; a Wine prefix has none.
  local font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  [[ -f $font ]] && cp -u "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  return 0
}

# The folders the DLLs of an uninstalled build come from: the bin folders of the prefixes the
# build was configured with (Qt and the other dependencies) and MinGW's runtime.
dll_path() {
  local dirs=() d prefixes
  prefixes=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
  IFS=';' read -r -a prefixes <<<"$prefixes"
  for d in "${prefixes[@]}"; do
    [[ -d $d/bin ]] && dirs+=("$(winepath -w "$d/bin" 2>/dev/null)")
  done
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
  wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null 2>&1
  wineserver -w
  WINEPATH=$(dll_path)
  export WINEPATH
  local results=$BUILD/windows-test-results.tsv logs=$BUILD/windows-test-logs
  mkdir -p "$logs"
  : >"$results"
  local passed=0 failed=0 notbuilt=0 name exe limit workdir status start
  while IFS=$'\t' read -r name exe limit workdir; do
    [[ -z $name ]] && continue
    if ((${#only_tests[@]})) && [[ " ${only_tests[*]} " != *" $name "* ]]; then
      continue
    fi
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
       timeout -k 10 "$limit" env LC_ALL=zh_CN.UTF-8 wine "$exe" -o "$(winepath -w "$logs/$name.log"),txt" \
         >"$logs/$name.out" 2>&1) || status=$?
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

# The Linux demo service: LEXORIA_DEMO_SERVICE, or one built for Linux beside the Windows build.
demo_service() {
  if [[ -n ${LEXORIA_DEMO_SERVICE:-} ]]; then
    echo "$LEXORIA_DEMO_SERVICE"
    return
  fi
  local linux_build=$ROOT/build-linux-demo
  if [[ ! -x $linux_build/tools/demo_service/demo_service ]]; then
    nice -n 19 cmake -S "$ROOT" -B "$linux_build" -G Ninja >/dev/null
    nice -n 19 cmake --build "$linux_build" -j 2 --target demo_service >/dev/null
  fi
  echo "$linux_build/tools/demo_service/demo_service"
}

# Waits (at most limit seconds) until the command succeeds.
wait_for() { # limit command...
  local limit=$1 end
  shift
  end=$(( $(date +%s) + limit ))
  until "$@" >/dev/null 2>&1; do
    (( $(date +%s) < end )) || return 1
    sleep 0.2
  done
}

# The screen once it has stopped changing (two captures in a row alike), saved as PNG.
settled_shot() { # display file
  local display=$1 file=$2 a b end
  a=$(mktemp) b=$(mktemp)
  end=$(( $(date +%s) + 60 ))
  DISPLAY=$display import -window root -depth 8 "rgb:$a"
  while (( $(date +%s) < end )); do
    sleep 1
    DISPLAY=$display import -window root -depth 8 "rgb:$b"
    cmp -s "$a" "$b" && break
    mv "$b" "$a"
  done
  DISPLAY=$display import -window root "$file"
  rm -f "$a" "$b"
}

# Runs the command, then waits (at most 30 s) until the screen differs from before it.
then_changed() { # display command...
  local display=$1 before after end
  shift
  before=$(mktemp) after=$(mktemp)
  DISPLAY=$display import -window root -depth 8 "rgb:$before"
  "$@"
  end=$(( $(date +%s) + 30 ))
  while (( $(date +%s) < end )); do
    DISPLAY=$display import -window root -depth 8 "rgb:$after"
    cmp -s "$before" "$after" || break
    sleep 0.2
  done
  rm -f "$before" "$after"
}

run_installer() {
  local installer service
  installer=$(ls "$BUILD"/lexoria-*-win64.exe 2>/dev/null | head -1)
  [[ -n $installer ]] || { echo "no installer in $BUILD: run scripts/build-windows.sh" >&2; exit 1; }
  service=$(demo_service)
  trap cleanup EXIT
  rm -rf "$WINEPREFIX"
  fresh_prefix
  local out=$BUILD/installer-run shots=$ROOT/docs/screenshots
  rm -rf "$out" && mkdir -p "$out" "$shots"

  echo "== silent install ($(du -h "$installer" | cut -f1) installer)"
  local t=$(date +%s)
  wine "$installer" /S
  wineserver -w
  local instdir=$WINEPREFIX/drive_c/Program\ Files/Lexoria
  [[ -f $instdir/bin/lexoria-cli.exe ]] || { echo "not installed: $instdir" >&2; exit 1; }
  echo "installed in $(( $(date +%s) - t )) s: $(du -sh "$instdir" | cut -f1) in C:\\Program Files\\Lexoria"
  find "$WINEPREFIX/drive_c" -name 'Lexoria.lnk' -printf 'shortcut: %P\n'

  "$service" --port 0 --seed default >"$out/service.out" 2>"$out/service.log" &
  service_pid=$!
  wait_for 30 grep -q '^LISTENING ' "$out/service.out" || { cat "$out/service.log"; exit 1; }
  local port
  port=$(sed -n 's/^LISTENING \([0-9][0-9]*\)$/\1/p' "$out/service.out")
  local url=http://127.0.0.1:$port/

  # The teacher's folder: under Documents, Chinese names, the save folder itself past 260
  # characters as Windows writes it.
  local wuser docs
  wuser=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
  docs=$WINEPREFIX/drive_c/users/$wuser/Documents
  local save=$docs/Lexoria/作文批改报告/二〇二六学年第一学期/初三年级语文组/期中考试作文批改报告汇总
  while (( $(printf '%s' "C:\\users\\$wuser\\Documents${save#$docs}" | LC_ALL=C.UTF-8 wc -m) <= 260 )); do
    save=$save/按班级整理的学生作文批改报告下载文件夹
  done
  mkdir -p "$docs/Lexoria"
  # As Windows names it (winepath cuts long non-ASCII paths short).
  local rel=${save#$docs} wsave
  wsave="C:\\users\\$wuser\\Documents${rel//\//\\}"
  echo "save folder ($(printf '%s' "$wsave" | LC_ALL=C.UTF-8 wc -m) characters): $wsave"
  local cli='C:\Program Files\Lexoria\bin\lexoria-cli.exe'

  echo "== console client: sign in, download project 1001"
  cd "$docs/Lexoria"
  local status=0
  printf 'demo123\n' | wine "$cli" --base-url "$url" --profile demo login --account demo \
    >"$out/login.out" 2>&1 || status=$?
  echo "login: exit $status"; cat "$out/login.out"
  ((status == 0)) || exit 1
  t=$(date +%s)
  wine "$cli" --base-url "$url" --profile demo download 1001 --save-dir "$wsave" \
    >"$out/download.out" 2>&1 || status=$?
  echo "download: exit $status in $(( $(date +%s) - t )) s"
  tail -5 "$out/download.out"
  local count longest
  count=$(find "$docs/Lexoria" -type f -name '*.pdf' | wc -l)
  longest=$(find "$docs/Lexoria" -type f -name '*.pdf' | while read -r f; do
    printf '%s\n' "C:\\users\\$wuser\\Documents${f#$docs}" | LC_ALL=C.UTF-8 wc -m; done | sort -n | tail -1)
  echo "PDF files: $count, longest Windows path: ${longest:-0} characters"
  find "$docs/Lexoria" -type f -name '*.pdf' | sed "s|^$docs|Documents|" | sed -n 1,3p
  echo "records (status: count):"
  sqlite3 "$docs/Lexoria/data/report.db" \
    "select status, count(*) from download_list group by status;" | tee "$out/records.txt"

  echo "== window program under Xvfb"
  local display=:$(( 90 + RANDOM % 9 ))
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for 30 env DISPLAY="$display" xdpyinfo || { echo "Xvfb did not start" >&2; exit 1; }
  # As the Start-menu entry starts it (--home: Documents\Lexoria of this account, where the
  # console client downloaded), with a profile that has not signed in yet.
  (cd "$instdir/bin" && DISPLAY=$display wine "C:\\Program Files\\Lexoria\\bin\\lexoria.exe" --home \
     --base-url "$url" --profile window >"$out/lexoria.out" 2>&1 &)
  wait_for 120 env DISPLAY="$display" xdotool search --onlyvisible --name '^Lexoria$' ||
    { echo "no Lexoria window" >&2; cat "$out/lexoria.out"; exit 1; }
  local wid
  wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Lexoria$' | head -1)
  settled_shot "$display" "$shots/windows_signin.png"
  echo "sign-in screen: docs/screenshots/windows_signin.png"
  # Under Xvfb there is no window manager: the window gets the size the places below were
  # measured in, the fields are clicked, and each step waits until the screen shows it.
  DISPLAY=$display xdotool windowsize "$wid" 1028 752
  settled_shot "$display" "$out/resized.png"
  click() { DISPLAY=$display xdotool mousemove --window "$wid" "$1" "$2" click 1; }
  key() { DISPLAY=$display xdotool "$@"; }
  then_changed "$display" click 731 323
  then_changed "$display" key type --delay 50 demo
  then_changed "$display" click 731 387
  then_changed "$display" key type --delay 50 demo123
  then_changed "$display" key key Return
  settled_shot "$display" "$shots/windows_projects.png"
  echo "signed in, the projects: docs/screenshots/windows_projects.png"
  # The first project (1001, downloaded above): its download details, the history.
  click 964 187
  settled_shot "$display" "$shots/windows_history.png"
  echo "history of project 1001: docs/screenshots/windows_history.png"
  wineserver -k 2>/dev/null || true

  echo "== uninstall"
  wine "$instdir/Uninstall.exe" /S
  wineserver -w
  # NSIS's uninstaller copies itself to a temporary folder and runs from there.
  wait_for 60 test ! -e "$instdir/bin/lexoria-cli.exe" && echo "program removed" || echo "PROGRAM STILL THERE"
  find "$WINEPREFIX/drive_c" -name 'Lexoria.lnk' | grep -q . && echo "SHORTCUT STILL THERE" || echo "shortcut removed"
  [[ -f $docs/Lexoria/data/report.db ]] && echo "database kept" || echo "DATABASE GONE"
  echo "PDF files after uninstall: $(find "$docs/Lexoria" -type f -name '*.pdf' | wc -l)"
  return "$status"
}

# ---- the download benchmark -------------------------------------------------------------
# The console client downloads project 9001 (2,000 reports of 200 KB) from the Linux demo
# service, once as the Linux program and once as the Windows program under Wine; for
# information only, as Wine adds its own cost. LEXORIA_LINUX_CLI names the Linux lexoria-cli
# (default: one built beside the demo service).
run_bench() {
  local service linux_cli out=$BUILD/bench-run
  service=$(demo_service)
  linux_cli=${LEXORIA_LINUX_CLI:-$ROOT/build-linux-demo/src/lexoria-cli}
  if [[ ! -x $linux_cli ]]; then
    nice -n 19 cmake --build "$ROOT/build-linux-demo" -j 2 --target lexoria-cli >/dev/null
  fi
  local cli_exe=$BUILD/src/lexoria-cli.exe
  [[ -f $cli_exe ]] || { echo "no $cli_exe: run scripts/build-windows.sh" >&2; exit 1; }
  trap cleanup EXIT
  fresh_prefix
  WINEPATH=$(dll_path)
  export WINEPATH
  rm -rf "$out" && mkdir -p "$out/linux" "$out/wine"
  "$service" --port 0 --seed bench --bench-reports 2000 --bench-size-kb 200 >"$out/service.out" \
    2>"$out/service.log" &
  service_pid=$!
  wait_for 120 grep -q '^LISTENING ' "$out/service.out" || { cat "$out/service.log"; exit 1; }
  local url
  url=http://127.0.0.1:$(sed -n 's/^LISTENING \([0-9][0-9]*\)$/\1/p' "$out/service.out")/
  # One side: sign in, then the download timed; the status and seconds are left in its folder.
  local side_script='printf "demo123\n" | "$@" --base-url "$URL" --profile bench login --account demo \
      >login.out 2>&1 || exit 1
    start=$(date +%s.%N)
    "$@" --base-url "$URL" --profile bench download 9001 --save-dir pdf >download.out 2>&1
    echo $? >status
    echo "$(date +%s.%N) - $start" | bc >seconds'
  # The Linux client keeps its sign-in in a secret service: a private D-Bus session with an
  # unlocked gnome-keyring, as the Linux benchmark does.
  (cd "$out/linux" && URL=$url "$ROOT/tests/storage/with_keyring.sh" bash -c "$side_script" bash "$linux_cli")
  (cd "$out/wine" && URL=$url bash -c "$side_script" bash env LC_ALL=zh_CN.UTF-8 wine "$(winepath -w "$cli_exe")")
  local side files
  for side in linux wine; do
    files=$(find "$out/$side/pdf" -type f -name '*.pdf' 2>/dev/null | wc -l)
    printf '%-6s exit %s, %d PDF files, %s MB, %s s\n' "$side" "$(cat "$out/$side/status" 2>/dev/null || echo '?')" \
      "$files" "$(du -sm "$out/$side/pdf" 2>/dev/null | cut -f1)" "$(cat "$out/$side/seconds" 2>/dev/null || echo '?')"
  done
}

case $mode in
  tests) run_tests ;;
  installer) run_installer ;;
  bench) run_bench ;;
esac
