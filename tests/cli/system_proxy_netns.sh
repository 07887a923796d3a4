#!/usr/bin/env bash
# The system's proxy, as a school sets it (https_proxy in the environment), for the service
# calls and the PDF transfers alike. Qt's system lookup sends loopback hosts around any proxy,
# so the service sits on 10.200.0.1 inside a network namespace of this test's own (nothing
# leaves it): a relay there forwards to the demo service on 127.0.0.1, and tinyproxy on
# 127.0.0.1 is the system proxy. Every connection the relay gets must have come through the
# proxy: relay connections = the proxy's CONNECTs, and the download completes.
#   system_proxy_netns.sh BUILD_DIR SOURCE_DIR
# Exit 77 (skipped) where a network namespace cannot be made (not root) or a tool is missing.
set -euo pipefail
build=$1
source=$2
if [ "${LEXORIA_IN_NETNS:-}" != 1 ]; then
  for tool in unshare ip tinyproxy openssl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
  done
  [ "$(id -u)" = 0 ] || { echo "SKIP: a network namespace needs root"; exit 77; }
  LEXORIA_IN_NETNS=1 exec unshare -n "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
ip addr add 10.200.0.1/32 dev lo
address=10.200.0.1
relay_port=8443

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$address" -keyout "$work/key.pem" \
  -out "$work/cert.pem" -addext "subjectAltName=IP:$address" >/dev/null 2>&1

# Waits for "LISTENING <port>" on the first line of a helper's output file.
port_of() {
  for _ in $(seq 1 200); do
    line=$(head -n1 "$1" 2>/dev/null || true)
    case "$line" in LISTENING*) echo "${line#LISTENING }"; return 0;; esac
    sleep 0.05
  done
  echo "no LISTENING line in $1" >&2
  return 1
}

"$build/tools/demo_service/demo_service" --port 0 --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" \
  --link-base "https://$address:$relay_port/" >"$work/service.out" 2>"$work/service.err" &
pids+=($!)
service_port=$(port_of "$work/service.out")

python3 "$source/bench/relay/delay_relay.py" --listen "$address" --port "$relay_port" \
  --target "$service_port" --delay-ms 0 --log "$work/relay.log" >"$work/relay.out" 2>&1 &
pids+=($!)
port_of "$work/relay.out" >/dev/null

proxy_port=3128
cat >"$work/tinyproxy.conf" <<EOF
Port $proxy_port
Listen 127.0.0.1
Timeout 60
MaxClients 50
Allow 127.0.0.1
ConnectPort $relay_port
LogLevel Connect
LogFile "$work/tinyproxy.log"
EOF
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$proxy_port) 2>/dev/null && break
  sleep 0.05
done

# The teacher's session: sign-in, then a whole project, with nothing but the system's proxy.
cat >"$work/session.sh" <<EOF
set -e
cd "$work"
export https_proxy=http://127.0.0.1:$proxy_port http_proxy=http://127.0.0.1:$proxy_port
export LEXORIA_BASE_URL=https://$address:$relay_port/ LEXORIA_PROFILE=netns LEXORIA_DATA_DIR=.
echo demo123 | "$build/src/lexoria-cli" --ca-cert "$work/cert.pem" login --account demo
"$build/src/lexoria-cli" --ca-cert "$work/cert.pem" download 1008 --save-dir "$work/save"
EOF
if ! "$source/tests/storage/with_keyring.sh" bash "$work/session.sh" >"$work/session.log" 2>&1; then
  cat "$work/session.log"
  echo "FAIL: the session through the system proxy failed"
  exit 1
fi
cat "$work/session.log"

pdfs=$(find "$work/save" -name '*.pdf' | wc -l)
connects=$(grep -c "): CONNECT $address:$relay_port" "$work/tinyproxy.log" || true)
relayed=$(wc -l <"$work/relay.log")
echo "PDFs $pdfs, proxy CONNECTs $connects, connections at the service $relayed"
[ "$pdfs" = 6 ] || { echo "FAIL: 6 PDFs expected"; exit 1; }
[ "$relayed" -ge 2 ] || { echo "FAIL: too few connections reached the service"; exit 1; }
# A connection around the proxy would reach the relay without a CONNECT.
[ "$connects" -ge "$relayed" ] || { echo "FAIL: connections went around the proxy"; exit 1; }
echo "PASS"
