#!/usr/bin/env bash
# `make run`: starts a development gateway on 127.0.0.1:51820, then the desktop app with the
# connection screen filled in (the gateway's address and its ULTRA key's fingerprint, the profile the
# window starts on), so one press of Connect brings the tunnel up with the key pinned.
# Closing the window stops both. Where the window is not built (no display libraries), the
# command-line client connects instead, with the same pin.
set -euo pipefail
build_dir=${1:-build}
listen=${OSTREL_GATEWAY_LISTEN:-127.0.0.1:51820}

gateway="$build_dir/services/gateway/ostrel-gateway"
desktop="$build_dir/apps/desktop/ostrel-desktop"
cli="$build_dir/apps/cli/ostrel"

if [ ! -x "$gateway" ]; then
  echo "make run: the development gateway is not built yet ($gateway)."
  echo "make run: once it is, this starts: $gateway --listen $listen, then $desktop"
  exit 0
fi

state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/ostrel-dev-gateway"
mkdir -p "$state_dir"
# The gateway's banner goes to the terminal and to a file this script reads the address and
# the key from.
banner=$(mktemp "${TMPDIR:-/tmp}/ostrel-gateway-banner.XXXXXX")
"$gateway" --listen "$listen" --identity-dir "$state_dir" > >(tee "$banner") &
gateway_pid=$!
trap 'kill "$gateway_pid" 2>/dev/null || true; wait "$gateway_pid" 2>/dev/null || true; rm -f "$banner"' EXIT

# The banner ends with "listening on ADDR:PORT" once the socket is bound.
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening on //p' "$banner" | head -n 1)
  [ -n "$address" ] && break
  if ! kill -0 "$gateway_pid" 2>/dev/null; then
    echo "make run: the development gateway did not start (see above)." >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$address" ]; then
  echo "make run: the development gateway did not report its address." >&2
  exit 1
fi
# The key of the profile the window starts on (ULTRA), pinned by the fingerprint the banner
# prints: "identity ULTRA (ML-DSA-87) sha256:<64 hex digits> full key in <file>".
key=$(sed -n 's/^identity ULTRA ([^)]*) \(sha256:[0-9a-f]\{64\}\) full key in .*$/\1/p' "$banner" | head -n 1)
pin_args=()
[ -n "$key" ] && pin_args=(--pin "$key")

if [ -x "$desktop" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ -n "$key" ]; then
    echo "make run: Press Connect in the window; the gateway's key is pinned."
  else
    echo "make run: Press Connect in the window."
  fi
  "$desktop" --gateway "$address" "${pin_args[@]}"
elif [ -x "$cli" ]; then
  echo "make run: no window available; connecting with the command-line client (Ctrl-C to stop)"
  "$cli" connect "$address" "${pin_args[@]}"
else
  echo "make run: gateway running on $address; press Ctrl-C to stop"
  wait "$gateway_pid"
fi
