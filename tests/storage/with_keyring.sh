#!/bin/sh
# Runs a test inside its own D-Bus session with an unlocked gnome-keyring, in a throw-away
# home. Without dbus-run-session or gnome-keyring-daemon the test runs bare and skips.
set -u
test_bin="$1"
shift
scratch=$(mktemp -d)
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config" \
       XDG_DATA_HOME="$scratch/home/.local/share"
unset LEXORIA_NO_KEYCHAIN DISPLAY
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  LEXORIA_KEYRING_MISSING=1 "$test_bin" "$@"
  exit $?
fi
# Not exec'd, so the trap above removes the scratch folder afterwards.
dbus-run-session -- sh -c '
  echo pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || export LEXORIA_KEYRING_MISSING=1
  exec "$0" "$@"' "$test_bin" "$@"
