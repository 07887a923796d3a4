#!/bin/sh
# The product alone (-DLEXORIA_BUILD_TESTS=OFF -DLEXORIA_BUILD_TOOLS=OFF) configures on a
# machine without cpp-httplib and OpenSSL's development files, and neither it nor the full
# build tree links them into lexoria or lexoria-cli.
# check_product_only.sh SOURCE_DIR BUILD_DIR WORK_DIR CMAKE
set -eu
src=$1
build=$2
work=$3
cmake=$4
rm -rf "$work"
mkdir -p "$work/pc"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# pkg-config sees every package of this machine except cpp-httplib and OpenSSL, as if their
# development packages were not installed.
for dir in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  [ -d "$dir" ] || continue
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    name=$(basename "$pc")
    case "$name" in cpp-httplib.pc | openssl.pc | libssl.pc | libcrypto.pc) continue ;; esac
    [ -e "$work/pc/$name" ] || ln -s "$pc" "$work/pc/$name"
  done
done
pkg-config --exists cpp-httplib || fail "cpp-httplib is not installed here, so this check proves nothing"
if PKG_CONFIG_LIBDIR="$work/pc" PKG_CONFIG_PATH="" pkg-config --exists cpp-httplib; then
  fail "cpp-httplib is still visible to pkg-config"
fi

PKG_CONFIG_LIBDIR="$work/pc" PKG_CONFIG_PATH="" "$cmake" -S "$src" -B "$work/tree" -G Ninja \
  -DLEXORIA_BUILD_TESTS=OFF -DLEXORIA_BUILD_TOOLS=OFF >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  fail "the product does not configure without cpp-httplib and OpenSSL"
}
echo "configured the product alone in $work/tree"

if grep -iE '^(httplib|OPENSSL|pkgcfg_lib_httplib)' "$work/tree/CMakeCache.txt"; then
  fail "the product's configure looked for cpp-httplib or OpenSSL"
fi
targets=$(ninja -C "$work/tree" -t targets all)
echo "$targets" | grep -q '^lexoria:' || fail "no lexoria target"
echo "$targets" | grep -q '^lexoria-cli:' || fail "no lexoria-cli target"
if echo "$targets" | grep -E '^(demo_service|tst_|bench_|ui_screenshots)'; then
  fail "test or tool targets are configured"
fi

# What compiles and links the two programs, in this tree and in the full one (where the
# tests do use cpp-httplib).
for tree in "$work/tree" "$build"; do
  for program in lexoria lexoria-cli; do
    commands=$(ninja -C "$tree" -t commands "$program")
    echo "$commands" | grep -q -- "-o [^ ]*$program " || echo "$commands" | grep -q "$program\$" ||
      fail "no link command for $program in $tree"
    if echo "$commands" | grep -iE 'httplib|libssl|libcrypto|-lssl|-lcrypto'; then
      fail "$program is built with cpp-httplib or OpenSSL in $tree"
    fi
  done
done

# No product source reaches for them either.
if grep -rnE '#include *[<"](httplib\.h|openssl/)' "$src/src"; then
  fail "a product source includes cpp-httplib or OpenSSL"
fi
echo "product-only checks passed"
