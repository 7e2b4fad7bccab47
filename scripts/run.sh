#!/usr/bin/env bash
# `make run`: starts a development gateway on 127.0.0.1:51820 (printing its identities so a
# key can be pinned), then the desktop app; closing the window stops both. Where the window
# is not built (no display libraries), the command-line client connects instead.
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
"$gateway" --listen "$listen" --identity-dir "$state_dir" &
gateway_pid=$!
trap 'kill "$gateway_pid" 2>/dev/null || true; wait "$gateway_pid" 2>/dev/null || true' EXIT
sleep 0.5

if [ -x "$desktop" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$desktop"
elif [ -x "$cli" ]; then
  echo "make run: no window available; connecting with the command-line client (Ctrl-C to stop)"
  "$cli" connect "$listen"
else
  echo "make run: gateway running on $listen; press Ctrl-C to stop"
  wait "$gateway_pid"
fi
