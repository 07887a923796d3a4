#!/bin/sh
# Makes the .deb from the build tree, checks what it holds, extracts it into a scratch folder
# and runs the extracted programs there. The manual pages must render cleanly and know every
# option of their program's --help, the AppStream metainfo and the desktop entry must pass their
# validators, and lintian must report no error and no missing manual page.
# check_deb.sh BUILD_DIR WORK_DIR
set -eu
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work/out" "$work/root" "$work/home/.config" "$work/runtime" "$work/run"
chmod 700 "$work/runtime"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cd "$build"
cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work/out"/*.deb)
echo "package: $deb"

dpkg-deb -c "$deb" >"$work/contents.txt"
cat "$work/contents.txt"
for path in ./usr/bin/lexoria ./usr/bin/lexoria-cli ./usr/share/applications/lexoria.desktop \
            ./usr/share/icons/hicolor/48x48/apps/lexoria.png ./usr/share/icons/hicolor/256x256/apps/lexoria.png \
            ./usr/share/doc/lexoria/copyright ./usr/share/doc/lexoria/changelog.gz \
            ./usr/share/man/man1/lexoria.1.gz ./usr/share/man/man1/lexoria-cli.1.gz \
            ./usr/share/metainfo/org.example.lexoria.metainfo.xml; do
  grep -q " $path\$" "$work/contents.txt" || fail "$path is not in the package"
done
# Nothing of the build or test tools goes into the package.
if grep -E 'demo_service|tst_|bench_|\.a$|/include/' "$work/contents.txt"; then
  fail "the package holds build or test files"
fi

# The dependencies come from the libraries the programs link (dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6network6 libqt6keychain1 libsqlite3-0 libqpdf29; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib"
done

dpkg-deb -x "$deb" "$work/root"
# The programs are the suite's build (-O2 -g) with the debug information stripped by cpack.
for program in lexoria lexoria-cli; do
  if readelf -S --wide "$work/root/usr/bin/$program" | grep -q '\.debug_info'; then
    fail "usr/bin/$program carries debug information"
  fi
done
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
       XDG_DATA_HOME="$work/home/.local/share" QT_QPA_PLATFORM=offscreen LEXORIA_NO_KEYCHAIN=1 \
       LEXORIA_PROFILE=package-test LEXORIA_BASE_URL=http://127.0.0.1:9/
unset DISPLAY WAYLAND_DISPLAY
cd "$work/run"

"$work/root/usr/bin/lexoria-cli" --help >"$work/cli-help.txt" 2>&1 || { cat "$work/cli-help.txt"; fail "lexoria-cli --help"; }
cat "$work/cli-help.txt"
grep -q "download" "$work/cli-help.txt" || fail "lexoria-cli --help does not list its commands"
# One language: the help is Chinese, with no English sentence left in it.
grep -q "用法" "$work/cli-help.txt" || fail "lexoria-cli --help is not in Chinese"
if grep -nE '\b(Usage|Commands|options|the|and|of)\b' "$work/cli-help.txt"; then
  fail "lexoria-cli --help mixes in English"
fi

# The manual pages are made from each program's --help at build time: each renders without a
# warning, has a NAME line that whatis reads, and names every option (and every command of
# lexoria-cli) that its program's --help names.
for program in lexoria lexoria-cli; do
  page="$work/root/usr/share/man/man1/$program.1.gz"
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" >"$work/$program.man.txt" 2>"$work/$program.man.err" ||
    fail "man -l $program.1.gz"
  [ ! -s "$work/$program.man.err" ] || { cat "$work/$program.man.err"; fail "$program.1 renders with warnings"; }
  lexgrog "$page" | grep -q "\"$program - ." || fail "$program.1 has no NAME line that whatis reads"
  "$work/root/usr/bin/$program" --help >"$work/$program.help.txt" 2>&1 || fail "$program --help"
  # groff may print an option's hyphens as minus signs or hyphens of its own.
  sed -i 's/\xe2\x88\x92/-/g; s/\xe2\x80\x90/-/g' "$work/$program.man.txt"
  words=$( (grep -oE -- '--[a-z][a-z-]*' "$work/$program.help.txt"; grep -oE '^  [a-z]+( |$)' "$work/$program.help.txt") |
           sort -u)
  [ -n "$words" ] || fail "$program --help names no option"
  for word in $words; do
    grep -qF -- "$word" "$work/$program.man.txt" || fail "$program.1 lacks $word of $program --help"
  done
  echo "manual page: $(sed -n '/^NAME/{n;p;q}' "$work/$program.man.txt" | sed 's/^ *//')"
done

# The AppStream metainfo: valid as the software centres read it (without the network, which a
# check of its addresses needs), with the Chinese summary, the desktop entry it launches, and
# this version among its releases.
metainfo="$work/root/usr/share/metainfo/org.example.lexoria.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.txt" 2>&1 || {
  cat "$work/appstream.txt"
  fail "appstreamcli validate"
}
cat "$work/appstream.txt"
appstreamcli validate-tree --no-net "$work/root" >"$work/appstream-tree.txt" 2>&1 || {
  cat "$work/appstream-tree.txt"
  fail "appstreamcli validate-tree"
}
grep -q '<summary xml:lang="zh-CN">' "$metainfo" || fail "the metainfo has no Chinese summary"
grep -q '<launchable type="desktop-id">lexoria.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch lexoria.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metainfo has no default screenshot"
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

# The menu entry: valid without a hint (one main category), a Chinese name, and no option: every
# start, from the menu or a terminal, uses the per-user data folder.
entry="$work/root/usr/share/applications/lexoria.desktop"
desktop-file-validate "$entry" >"$work/desktop.txt" 2>&1 || true
[ ! -s "$work/desktop.txt" ] || { cat "$work/desktop.txt"; fail "desktop-file-validate"; }
grep -q '^Name\[zh_CN\]=' "$entry" || fail "the desktop entry has no Chinese name"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "lexoria" ] || fail "the desktop entry starts \"$exec_line\", not lexoria"
# Started from two different folders: both use $XDG_DATA_HOME/lexoria, neither makes a data
# folder where it was started.
for start in "$work/run/a" "$work/run/b/c"; do
  mkdir -p "$start"
  rm -rf "$XDG_DATA_HOME/lexoria"
  (cd "$start" && exec env -u LEXORIA_DATA_DIR "$work/root/usr/bin/lexoria") >"$work/app-home.log" 2>&1 &
  app=$!
  # Until the program has made its data folder (bounded: 30 s).
  tries=0
  while [ ! -d "$XDG_DATA_HOME/lexoria" ] && [ $tries -lt 300 ] && kill -0 "$app" 2>/dev/null; do
    tries=$((tries + 1))
    sleep 0.1
  done
  [ -d "$XDG_DATA_HOME/lexoria" ] || {
    cat "$work/app-home.log"
    fail "a start from $start does not use \$XDG_DATA_HOME/lexoria"
  }
  kill "$app"
  wait "$app" 2>/dev/null || true
  [ ! -e "$start/data" ] || fail "a start made a data folder in $start"
done

# The window program must still be running after its first second (splash, then sign-in).
"$work/root/usr/bin/lexoria" >"$work/app.log" 2>&1 &
app=$!
sleep 2
if ! kill -0 "$app" 2>/dev/null; then
  wait "$app" || true
  cat "$work/app.log"
  fail "the extracted application ended within its first seconds"
fi
kill "$app"
wait "$app" 2>/dev/null || true
cat "$work/app.log"

lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" >"$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt"
  fail "lintian reports errors"
}
cat "$work/lintian.txt"
if grep -E 'no-manual-page|manpage|appstream' "$work/lintian.txt"; then
  fail "lintian finds fault with the manual pages or the metainfo"
fi
echo "package checks passed"
