#!/usr/bin/env bash
# Builds Lexoria, starts the demo service on a free 127.0.0.1 port and runs against it:
#  - with a display: the application (sign in with demo / demo123);
#  - without one: the console client signs in and downloads every report of project 1001.
# Both use the preference profile "demo" and the data folder demo-run/ (LEXORIA_DATA_DIR: its
# data/report.db, never the teacher's own history). When this script ends the demo profile is signed out (the demo
# service's tokens die with it, so a sign-in kept for the next run could only fail) and the
# service is stopped; the exit status is that of the application or of the console run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" --target lexoria lexoria-cli demo_service
app="$root/$BUILD/src/lexoria"
cli="$root/$BUILD/src/lexoria-cli"
service="$root/$BUILD/tools/demo_service/demo_service"

mkdir -p demo-run
printf '*\n' >demo-run/.gitignore # the demo's database, PDFs and log stay out of git
run_dir="$root/demo-run"
export LEXORIA_DATA_DIR="$run_dir"
scratch=$(mktemp -d)
service_pid=
stop_service() {
  if [ -x "$cli" ]; then
    "$cli" logout --profile demo >/dev/null 2>&1 || true
    echo "Signed out of the demo profile: the next run starts at the sign-in screen."
  fi
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --port 0: the service takes a free port and names it on its first line.
"$service" --port 0 --seed default >"$scratch/service.out" 2>"$run_dir/demo_service.log" &
service_pid=$!
port=
for _ in $(seq 1 300); do
  port=$(sed -n 's/^LISTENING \([0-9][0-9]*\)$/\1/p' "$scratch/service.out")
  [ -n "$port" ] && break
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "The demo service did not start; its log:" >&2
    cat "$run_dir/demo_service.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The demo service named no port within 30 s." >&2
  exit 1
fi
base_url="http://127.0.0.1:$port/"
echo "Demo service: $base_url (log: demo-run/demo_service.log)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cat <<EOF

Starting Lexoria (profile "demo", working directory demo-run/).
To sign in:
  1. After the splash screen, type the account  demo  into 账号/手机号
     and the password  demo123  into 密码, then click 登录.
  2. The project list (AI作文批改报告) opens. Click 下载 on a project, e.g. 期中作文
     (120 reports), then 开始下载 on the next screen. The save folder is shown and
     changed under 系统设置 at the bottom of the project list.
  3. The folder button of a project row (下载详情) opens its download history.
Close the window to stop the demo.

EOF
  status=0
  (cd "$run_dir" && "$app" --base-url "$base_url" --profile demo) || status=$?
  exit "$status"
fi

# ---- no display: the console client ------------------------------------------------------
# The sign-in token lives in the credential store; each command is its own process, so the
# download is only signed in when the store keeps the token between them. Without a desktop
# session there is none: start a private D-Bus session with a throw-away gnome-keyring,
# unlocked with a random password, whose files are removed at the end.
console_run() {
  local save="$run_dir/pdf" log="$scratch/login.err"
  echo "Signing in as demo (password given on standard input)..."
  local signed=0
  printf 'demo123\n' | "$cli" login --account demo --base-url "$base_url" --profile demo 2>"$log" || signed=$?
  cat "$log" >&2
  if [ "$signed" -ne 0 ]; then
    echo "Sign-in failed." >&2
    return 1
  fi
  if grep -q '凭据存储不可用' "$log"; then
    echo "No credential store is reachable here, so the sign-in is not kept for the next" >&2
    echo "command and the download cannot run signed in. Install gnome-keyring and dbus" >&2
    echo "(scripts/install-deps.sh does), or run with a display." >&2
    return 1
  fi
  echo "Downloading every report of project 1001 into demo-run/pdf ..."
  local status=0
  "$cli" download 1001 --save-dir "$save" --base-url "$base_url" --profile demo || status=$?
  local count=0
  [ -d "$save" ] && count=$(find "$save" -type f -name '*.pdf' | wc -l)
  echo
  echo "PDF files: $count under $save"
  echo "Records:   $run_dir/data/report.db (lexoria-cli history 1001 --profile demo, run in demo-run/)"
  return "$status"
}

export -f console_run
export run_dir scratch base_url cli
cd "$run_dir"
status=0
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  keyring="$scratch/keyring"
  mkdir -p "$keyring/data" "$keyring/runtime"
  chmod 700 "$keyring" "$keyring/runtime"
  # A private runtime folder too, so an already running keyring daemon is not reused.
  export XDG_RUNTIME_DIR="$keyring/runtime"
  export KEYRING_DATA="$keyring/data"
  dbus-run-session -- bash -c '
    unlock=$(head -c 18 /dev/urandom | base64)
    if ! printf "%s\n" "$unlock" | XDG_DATA_HOME="$KEYRING_DATA" \
         gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
      echo "Note: gnome-keyring could not be started; trying without it." >&2
    fi
    console_run' || status=$?
else
  console_run || status=$?
fi
exit "$status"
