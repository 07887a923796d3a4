#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the demo and the screenshots need.
# A test whose tool is missing skips, and CI fails on a skip it does not expect
# (tests/expected_skips.txt): what a test looks for is here (gnome-keyring, dbus and
# libsecret-tools for the credential store, nginx, LibreOffice, tinyproxy, poppler-utils, openssl,
# iproute2 and util-linux for the proxy test's network namespace and setpriv).
set -euo pipefail
PKGS=(qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev qtkeychain-qt6-dev libsqlite3-dev libcpp-httplib-dev
      libssl-dev cmake ninja-build pkg-config g++ xvfb xauth fonts-noto-cjk gnome-keyring dbus
      libsecret-tools curl openssl sqlite3 procps python3
      libcurl4-openssl-dev qt6-translations-l10n libreoffice-calc-nogui clang libclang-rt-14-dev ccache
      dpkg-dev lintian file man-db appstream desktop-file-utils tinyproxy libqpdf-dev poppler-utils nginx
      iproute2 util-linux libminizip-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" || { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
fi
