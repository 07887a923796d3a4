#!/bin/bash
# Cross-builds Lexoria for 64-bit Windows on Debian 12 (as root), from Debian's packages and
# Debian's source packages only, and packs the NSIS installer and the ZIP.
#
#   scripts/build-windows.sh [--deps-only] [--no-package] [--only dep,dep...]
#
# The dependencies (Qt base, zlib, minizip, libjpeg, SQLite, libcurl, qpdf, QCoro, QtKeychain, and
# cpp-httplib for the demo service inside the test programs) are built once each into
# $LEXORIA_WIN_CACHE/<name>-<version> (default /var/cache/lexoria-windows), outside the build
# tree, and built again only when Debian's version of the source changes.
# The product and the test programs go to $LEXORIA_WIN_BUILD (default build-windows/).
# Every compiler runs under nice with at most $JOBS jobs (default 2): the machine is shared.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${LEXORIA_WIN_CACHE:-/var/cache/lexoria-windows}
BUILD=${LEXORIA_WIN_BUILD:-$ROOT/build-windows}
JOBS=${JOBS:-2}
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
HOST=x86_64-w64-mingw32
NICE=(nice -n 19)
export LEXORIA_WIN_CACHE=$CACHE

deps_only=0
package=1
only=
while (($#)); do
  case $1 in
    --deps-only) deps_only=1 ;;
    --no-package) package=0 ;;
    --only) only=,$2,; deps_only=1; shift ;;
    *) echo "usage: $0 [--deps-only] [--no-package] [--only dep,dep...]" >&2; exit 2 ;;
  esac
  shift
done
# --only builds just the named dependencies (qtbase zlib minizip jpeg sqlite curl qpdf qcoro
# qtkeychain httplib).
wanted() { [[ -z $only || $only == *",$1,"* ]]; }

mkdir -p "$CACHE/src" "$CACHE/build" "$BUILD"
TIMES=$BUILD/build-times.txt
script_start=$(date +%s)
log() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*"; }
took() { # name start
  local s=$(( $(date +%s) - $2 ))
  printf '%-12s %5d s\n' "$1" "$s" | tee -a "$TIMES"
}
: > "$TIMES"

# --- Tools -------------------------------------------------------------------------------
TOOLS=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
       mingw-w64-x86-64-dev wine wine64 nsis qt6-translations-l10n qt6-base-dev
       qt6-base-dev-tools qt6-tools-dev-tools cmake ninja-build make pkgconf dpkg-dev tcl
       xz-utils file xvfb x11-utils xdotool imagemagick fonts-noto-cjk sqlite3)
missing=()
for p in "${TOOLS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Source packages need a deb-src entry for the release the machine runs.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  . /etc/os-release
  cat > /etc/apt/sources.list.d/lexoria-deb-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  missing+=(apt-update-only)
fi
if ((${#missing[@]})); then
  t=$(date +%s)
  log "installing ${missing[*]}"
  apt-get update -q >/dev/null
  pkgs=("${missing[@]/apt-update-only/}")
  if [[ -n "${pkgs[*]// /}" ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ${pkgs[*]} >/dev/null
  fi
  took tools "$t"
fi

# Wine answers like a Chinese Windows (code page 936) when it runs under a zh_CN locale, and
# converts the programs' arguments from that locale's UTF-8: without the locale on the host
# it reads them as ASCII, and a Chinese folder name on the command line is lost.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends locales >/dev/null
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# --- Sources -----------------------------------------------------------------------------
# Debian's version of a source package, e.g. "6.4.2+dfsg-10"; the cache folder is named after
# the upstream part ("6.4.2") plus the Debian revision, so a new upload rebuilds.
src_version() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
# Unpacks the upstream tarball of a source package into $CACHE/src and prints the folder.
# The upstream tree is built as it is (Debian's patches are for Debian's own build).
fetch_source() { # package folder-glob
  local pkg=$1 glob=$2 dir
  dir=$(find "$CACHE/src" -maxdepth 1 -type d -name "$glob" | head -1)
  if [[ -z $dir ]]; then
    (cd "$CACHE/src" && apt-get source --download-only -q "$pkg" >/dev/null) || {
      echo "apt-get source $pkg failed: the mirror has no source for it." >&2
      exit 1
    }
    local tarball
    tarball=$(ls "$CACHE/src/${pkg}"_*.orig.tar.* | grep -v '\.asc$' | grep -v -- '-www\.' | head -1)
    tar -C "$CACHE/src" -xf "$tarball"
    dir=$(find "$CACHE/src" -maxdepth 1 -type d -name "$glob" | head -1)
  fi
  [[ -n $dir ]] || { echo "no $glob after unpacking $pkg" >&2; exit 1; }
  echo "$dir"
}

# A dependency is done when its prefix holds the stamp written at the end of its build.
is_built() { [[ -f $1/.lexoria-built ]]; }
mark_built() { date -u +%FT%TZ > "$1/.lexoria-built"; }

PREFIXES=()
cmake_cross() { # source build prefix [cmake args...]
  local src=$1 bld=$2 prefix=$3
  shift 3
  "${NICE[@]}" cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$(IFS=';'; echo "${PREFIXES[*]}")" "$@" >"$bld.configure.log" 2>&1 ||
    { tail -30 "$bld.configure.log"; exit 1; }
  "${NICE[@]}" cmake --build "$bld" -j "$JOBS" >"$bld.build.log" 2>&1 ||
    { tail -40 "$bld.build.log"; exit 1; }
  cmake --install "$bld" >"$bld.install.log" 2>&1 || { tail -20 "$bld.install.log"; exit 1; }
}
autotools_cross() { # source build prefix [configure args...]
  local src=$1 bld=$2 prefix=$3
  shift 3
  rm -rf "$bld" && mkdir -p "$bld"
  (cd "$bld" && "${NICE[@]}" "$src/configure" --host=$HOST --prefix="$prefix" "$@" \
     >"$bld.configure.log" 2>&1) || { tail -30 "$bld.configure.log"; exit 1; }
  (cd "$bld" && "${NICE[@]}" make -j "$JOBS" >"$bld.build.log" 2>&1) ||
    { tail -40 "$bld.build.log"; exit 1; }
  (cd "$bld" && make install >"$bld.install.log" 2>&1) || { tail -20 "$bld.install.log"; exit 1; }
}

# A cross-built Qt is found with the host's Qt tools beside it.
QT_HOST=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

# --- Qt base -----------------------------------------------------------------------------
QT_VERSION=$(src_version qt6-base)
QT_PREFIX=$CACHE/qtbase-${QT_VERSION%%+*}
if wanted qtbase && ! is_built "$QT_PREFIX"; then
  t=$(date +%s)
  log "Qt base $QT_VERSION"
  src=$(fetch_source qt6-base 'qtbase-everywhere-src-*')
  # Only what the product and its tests use. Debian's source leaves out the tablet library
  # (wintab), so tablet events are off; OpenGL stays on, the windows plugin needs it. TLS goes
  # through Windows' own Schannel, no OpenSSL. Direct2D stays on: Qt 6.4.2 builds the DirectWrite
  # font database into QtGui only with it, and the windows plugin uses that database whenever
  # DirectWrite 3 is there (with Direct2D off its link fails).
  cmake_cross "$src" "$CACHE/build/qtbase-${QT_VERSION%%+*}" "$QT_PREFIX" "${QT_HOST[@]}" \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  mark_built "$QT_PREFIX"
  took qtbase "$t"
fi
PREFIXES+=("$QT_PREFIX")

# --- zlib and libjpeg (for qpdf) ---------------------------------------------------------
ZLIB_VERSION=$(src_version zlib)
ZLIB_PREFIX=$CACHE/zlib-${ZLIB_VERSION#*:}
if wanted zlib && ! is_built "$ZLIB_PREFIX"; then
  t=$(date +%s)
  log "zlib $ZLIB_VERSION"
  src=$(fetch_source zlib 'zlib-*')
  # A static libz for qpdf, which keeps it inside its own DLL (Debian's tree has no win32/
  # folder, so no zlib1.dll with its resources).
  rm -rf "$CACHE/build/zlib" && cp -a "$src" "$CACHE/build/zlib"
  (cd "$CACHE/build/zlib" && CHOST=$HOST CC=$HOST-gcc-posix CFLAGS=-O2 "${NICE[@]}" ./configure \
     --static --prefix="$ZLIB_PREFIX" >/dev/null && "${NICE[@]}" make -j "$JOBS" libz.a >/dev/null &&
   make install >/dev/null)
  mark_built "$ZLIB_PREFIX"
  took zlib "$t"
fi
PREFIXES+=("$ZLIB_PREFIX")

# --- minizip (the diagnostics zip) --------------------------------------------------------
# Debian's minizip source package is zlib's contrib/minizip; only the writing half is needed.
# A static library on the static zlib, found by the product's CMake as minizip/zip.h and
# libminizip.a. (Its folder name inside the tarball is assumed to start with "minizip" or
# "zlib"; see the glob below.)
MINIZIP_VERSION=$(src_version minizip)
MINIZIP_PREFIX=$CACHE/minizip-${MINIZIP_VERSION#*:}
if wanted minizip && ! is_built "$MINIZIP_PREFIX"; then
  t=$(date +%s)
  log "minizip $MINIZIP_VERSION"
  src=$(fetch_source minizip 'minizip*')
  zipsrc=$(dirname "$(find "$src" -name zip.c | head -1)")
  bld=$CACHE/build/minizip
  rm -rf "$bld" && mkdir -p "$bld" "$MINIZIP_PREFIX"/{lib,include/minizip}
  for f in zip ioapi; do
    "${NICE[@]}" $HOST-gcc-posix -O2 -DNOCRYPT -I"$ZLIB_PREFIX/include" -c "$zipsrc/$f.c" -o "$bld/$f.o"
  done
  $HOST-ar rcs "$MINIZIP_PREFIX/lib/libminizip.a" "$bld/zip.o" "$bld/ioapi.o"
  cp "$zipsrc/zip.h" "$zipsrc/ioapi.h" "$MINIZIP_PREFIX/include/minizip/"
  mark_built "$MINIZIP_PREFIX"
  took minizip "$t"
fi
PREFIXES+=("$MINIZIP_PREFIX")

JPEG_VERSION=$(src_version libjpeg-turbo)
JPEG_PREFIX=$CACHE/libjpeg-turbo-${JPEG_VERSION#*:}
if wanted jpeg && ! is_built "$JPEG_PREFIX"; then
  t=$(date +%s)
  log "libjpeg-turbo $JPEG_VERSION"
  src=$(fetch_source libjpeg-turbo 'libjpeg-turbo-*')
  # No SIMD: the assembler (nasm) is not needed, and qpdf only passes JPEG data through.
  cmake_cross "$src" "$CACHE/build/libjpeg-turbo" "$JPEG_PREFIX" -DWITH_SIMD=OFF \
    -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
  mark_built "$JPEG_PREFIX"
  took jpeg "$t"
fi
PREFIXES+=("$JPEG_PREFIX")

# --- SQLite ------------------------------------------------------------------------------
SQLITE_VERSION=$(src_version sqlite3)
SQLITE_PREFIX=$CACHE/sqlite3-${SQLITE_VERSION}
if wanted sqlite && ! is_built "$SQLITE_PREFIX"; then
  t=$(date +%s)
  log "SQLite $SQLITE_VERSION"
  src=$(fetch_source sqlite3 'sqlite3-*')
  bld=$CACHE/build/sqlite3
  rm -rf "$bld" && mkdir -p "$bld"
  # The amalgamation is made with the host's tools (tclsh, lemon), then compiled for Windows.
  (cd "$bld" && "${NICE[@]}" "$src/configure" >/dev/null && "${NICE[@]}" make sqlite3.c >/dev/null)
  mkdir -p "$SQLITE_PREFIX"/{bin,lib,include}
  "${NICE[@]}" $HOST-gcc-posix -O2 -shared -o "$SQLITE_PREFIX/bin/libsqlite3-0.dll" \
    -Wl,--out-implib,"$SQLITE_PREFIX/lib/libsqlite3.dll.a" \
    -DSQLITE_API='__declspec(dllexport)' -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_DQS=0 "$bld/sqlite3.c"
  cp "$bld/sqlite3.h" "$bld/sqlite3ext.h" "$SQLITE_PREFIX/include/"
  mark_built "$SQLITE_PREFIX"
  took sqlite "$t"
fi
PREFIXES+=("$SQLITE_PREFIX")

# --- libcurl -----------------------------------------------------------------------------
CURL_VERSION=$(src_version curl)
# "-zlib": the folder of the build with zlib (a folder of its own, so a cache of the build
# without it is not taken for this one).
CURL_PREFIX=$CACHE/curl-${CURL_VERSION}-zlib
if wanted curl && ! is_built "$CURL_PREFIX"; then
  t=$(date +%s)
  log "libcurl $CURL_VERSION"
  src=$(fetch_source curl 'curl-*')
  # TLS through Schannel (Windows' own, with Windows' certificate store), no OpenSSL; only
  # HTTP(S), which is all the product speaks. The static zlib inside it decodes gzip and
  # deflate bodies, as Debian's libcurl does on Linux (without it a gzip-encoded PDF failed).
  cmake_cross "$src" "$CACHE/build/curl" "$CURL_PREFIX" -DBUILD_SHARED_LIBS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=ON -DZLIB_ROOT="$ZLIB_PREFIX" -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_UNICODE=ON
  mark_built "$CURL_PREFIX"
  took curl "$t"
fi
PREFIXES+=("$CURL_PREFIX")

# --- qpdf --------------------------------------------------------------------------------
QPDF_VERSION=$(src_version qpdf)
QPDF_PREFIX=$CACHE/qpdf-${QPDF_VERSION}
if wanted qpdf && ! is_built "$QPDF_PREFIX"; then
  t=$(date +%s)
  log "qpdf $QPDF_VERSION"
  src=$(fetch_source qpdf 'qpdf-*')
  # qpdf links "Advapi32", as Windows' case-blind linkers take it; MinGW's library is
  # libadvapi32.a, so a folder with that name in both spellings is handed to the linker.
  casefix=$CACHE/build/mingw-libs
  mkdir -p "$casefix"
  ln -sf "/usr/$HOST/lib/libadvapi32.a" "$casefix/libAdvapi32.a"
  # Its build copies MinGW's runtime and libjpeg beside qpdf.exe, found through PATH.
  saved_path=$PATH
  PATH=$PATH:$(dirname "$($HOST-g++-posix -print-file-name=libstdc++-6.dll)"):/usr/$HOST/lib:$JPEG_PREFIX/bin
  # qpdf's own cryptography: no GnuTLS or OpenSSL to build for Windows.
  cmake_cross "$src" "$CACHE/build/qpdf" "$QPDF_PREFIX" -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_EXE_LINKER_FLAGS="-L$casefix" -DCMAKE_SHARED_LINKER_FLAGS="-L$casefix" \
    -DBUILD_STATIC_LIBS=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF \
    -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DINSTALL_MANUAL=OFF -DBUILD_TESTING=OFF \
    -DZLIB_ROOT="$ZLIB_PREFIX" -DJPEG_ROOT="$JPEG_PREFIX"
  PATH=$saved_path
  # Those copies would stand beside the originals when the installer gathers the DLLs, and
  # two paths for one DLL stop it.
  rm -f "$QPDF_PREFIX"/bin/lib{gcc_s_seh-1,stdc++-6,winpthread-1,jpeg-62}.dll
  mark_built "$QPDF_PREFIX"
  took qpdf "$t"
fi
PREFIXES+=("$QPDF_PREFIX")

# --- QCoro and QtKeychain ----------------------------------------------------------------
# Debian 12's source packages of these two are described on the mirror but their tarballs are
# not served (404), so they come from Debian 13's (trixie) source packages instead. They are
# fetched with an apt configuration of our own under $CACHE/apt-trixie (one trixie deb-src
# entry, checked with the Debian archive keyring): the machine's own apt sources stay on its
# release, and every other source package keeps its Debian 12 version.
TRIXIE_APT=$CACHE/apt-trixie
trixie_apt_opts=(-o Dir::Etc::SourceList="$TRIXIE_APT/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o Dir::Etc::PreferencesParts=/dev/null -o Dir::State="$TRIXIE_APT/state"
  -o Dir::State::status="$TRIXIE_APT/state/status" -o Dir::Cache="$TRIXIE_APT/cache"
  -o APT::Sandbox::User=root)
# Like the machine's own lists, the index is read again only when it is not there yet.
trixie_apt_update() {
  compgen -G "$TRIXIE_APT/state/lists/*Sources*" >/dev/null && return 0
  mkdir -p "$TRIXIE_APT/state/lists/partial" "$TRIXIE_APT/cache/archives/partial"
  touch "$TRIXIE_APT/state/status"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
    > "$TRIXIE_APT/sources.list"
  apt-get "${trixie_apt_opts[@]}" update -q >/dev/null
}
trixie_version() { # package
  apt-cache "${trixie_apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1
}
# Fetches and unpacks the upstream tarball of a trixie source package; prints the folder.
# apt checks each file against the hashes of the signed index; the mirror lacks some .dsc
# files, so apt's exit status is not trusted and the tarball's SHA-256 is checked here again
# against that index before it is unpacked.
trixie_source() { # package folder-glob
  local pkg=$1 glob=$2 dir dl=$CACHE/src-trixie tarball sum want
  dir=$(find "$dl" -maxdepth 1 -type d -name "$glob" 2>/dev/null | head -1)
  if [[ -z $dir ]]; then
    mkdir -p "$dl"
    (cd "$dl" && apt-get "${trixie_apt_opts[@]}" source --download-only -q "$pkg/trixie" >/dev/null 2>&1) || true
    tarball=$(ls "$dl/${pkg}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1)
    [[ -n $tarball ]] || { echo "apt-get source $pkg/trixie gave no upstream tarball" >&2; exit 1; }
    want=$(apt-cache "${trixie_apt_opts[@]}" showsrc "$pkg" | sed -n '/^Checksums-Sha256:/,/^[^ ]/p' |
           awk -v f="$(basename "$tarball")" '$3 == f { print $1 }' | head -1)
    sum=$(sha256sum "$tarball" | cut -d' ' -f1)
    [[ -n $want && $sum == "$want" ]] ||
      { echo "$tarball: SHA-256 $sum, the signed index says '${want}'" >&2; rm -f "$tarball"; exit 1; }
    tar -C "$dl" -xf "$tarball"
    dir=$(find "$dl" -maxdepth 1 -type d -name "$glob" | head -1)
    # Our own fixes for the MinGW build, named after the upstream folder, each with its reason.
    local fix
    for fix in "$ROOT/packaging/windows/patches/$(basename "$dir")"-*.patch; do
      [[ -f $fix ]] && patch -d "$dir" -p1 -s <"$fix"
    done
  fi
  [[ -n $dir ]] || { echo "no $glob after unpacking $pkg" >&2; exit 1; }
  echo "$dir"
}

# Both are built with their own CMake as DLLs (installed beside the programs like the other
# dependencies); only the parts the product uses: QCoro's core and network, QtKeychain's
# Credential Manager backend.
trixie_apt_update
QCORO_VERSION=$(trixie_version qcoro)
QCORO_PREFIX=$CACHE/qcoro-$QCORO_VERSION
if wanted qcoro && ! is_built "$QCORO_PREFIX"; then
  t=$(date +%s)
  log "QCoro $QCORO_VERSION (trixie)"
  src=$(trixie_source qcoro 'qcoro-*')
  # QCoro marks its classes for export but not the classes nested in them (the awaitables of
  # QCoroTimer, QCoroIODevice, ...), and MinGW's linker exports only what is marked once
  # anything is: the program then misses QCoroTimer's awaitable. So the DLL exports every symbol.
  cmake_cross "$src" "$CACHE/build/qcoro" "$QCORO_PREFIX" "${QT_HOST[@]}" -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--export-all-symbols \
    -DBUILD_TESTING=OFF -DQCORO_BUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
    -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTNETWORK=ON -DQCORO_WITH_QTWEBSOCKETS=OFF \
    -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTTEST=OFF
  mark_built "$QCORO_PREFIX"
  took qcoro "$t"
fi
PREFIXES+=("$QCORO_PREFIX")

KEYCHAIN_VERSION=$(trixie_version qtkeychain)
KEYCHAIN_PREFIX=$CACHE/qtkeychain-$KEYCHAIN_VERSION
if wanted qtkeychain && ! is_built "$KEYCHAIN_PREFIX"; then
  t=$(date +%s)
  log "QtKeychain $KEYCHAIN_VERSION (trixie)"
  src=$(trixie_source qtkeychain 'qtkeychain-*')
  # The Credential Manager, not its fallback of a file encrypted for the user. Its own
  # translations are left out: the product only writes its texts to the log.
  cmake_cross "$src" "$CACHE/build/qtkeychain" "$KEYCHAIN_PREFIX" "${QT_HOST[@]}" -DBUILD_SHARED_LIBS=ON \
    -DBUILD_WITH_QT6=ON -DUSE_CREDENTIAL_STORE=ON -DBUILD_TRANSLATIONS=OFF \
    -DBUILD_TEST_APPLICATION=OFF -DBUILD_TESTING=OFF
  mark_built "$KEYCHAIN_PREFIX"
  took qtkeychain "$t"
fi
PREFIXES+=("$KEYCHAIN_PREFIX")

# --- cpp-httplib (the demo service of the test programs) ---------------------------------
# Debian's binary package is the library compiled for Linux with OpenSSL; its source holds the
# single header, installed here as upstream's header-only CMake package (httplib::httplib,
# which brings Winsock). Without OpenSSL, so the Windows demo service speaks plain HTTP only;
# with the static zlib, so it answers compressed as the Linux one does.
HTTPLIB_VERSION=$(src_version cpp-httplib)
HTTPLIB_PREFIX=$CACHE/cpp-httplib-${HTTPLIB_VERSION}
if wanted httplib && ! is_built "$HTTPLIB_PREFIX"; then
  t=$(date +%s)
  log "cpp-httplib $HTTPLIB_VERSION"
  src=$(fetch_source cpp-httplib 'yhirose-cpp-httplib-*')
  cmake_cross "$src" "$CACHE/build/cpp-httplib" "$HTTPLIB_PREFIX" -DHTTPLIB_COMPILE=OFF \
    -DHTTPLIB_USE_OPENSSL_IF_AVAILABLE=OFF -DHTTPLIB_REQUIRE_ZLIB=ON -DZLIB_ROOT="$ZLIB_PREFIX" \
    -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF
  mark_built "$HTTPLIB_PREFIX"
  took httplib "$t"
fi
PREFIXES+=("$HTTPLIB_PREFIX")

((deps_only)) && { took total "$script_start"; exit 0; }

# --- The product and its tests -----------------------------------------------------------
t=$(date +%s)
log "Lexoria"
# The demo program and the benchmarks stay Linux programs; the test programs are built for
# Windows with the demo service inside them, as on Linux. The build type is the project's one
# (CMakeLists.txt: -O2 with debug information, as the suite); cpack strips the programs.
"${NICE[@]}" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_PREFIX_PATH="$(IFS=';'; echo "${PREFIXES[*]}")" \
  "${QT_HOST[@]}" -DLEXORIA_BUILD_TESTS=ON -DLEXORIA_BUILD_TOOLS=OFF >"$BUILD.configure.log" 2>&1 ||
  { tail -40 "$BUILD.configure.log"; exit 1; }
"${NICE[@]}" cmake --build "$BUILD" -j "$JOBS" >"$BUILD.build.log" 2>&1 ||
  { grep -E -A5 'error|FAILED' "$BUILD.build.log" | head -60; exit 1; }
took lexoria "$t"

if ((package)); then
  t=$(date +%s)
  log "packages"
  (cd "$BUILD" && cpack -G NSIS >/dev/null && cpack -G ZIP >/dev/null)
  ls -l "$BUILD"/lexoria-*-win64.* | tee -a "$TIMES"
  took package "$t"
fi
took total "$script_start"
