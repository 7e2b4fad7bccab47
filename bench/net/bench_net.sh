#!/usr/bin/env bash
# Throughput and latency through the tunnel between two network namespaces, beside the same
# measurement through Debian's userspace WireGuard (wireguard-go, set up the same way: a TUN
# device on each side) and over the bare veth, all in one run so the figures compare.
# Prints Mbit/s of one TCP stream for DURATION seconds (iperf3), the ratios, ping round-trip
# times, and the resident memory of the Ostrel client. A benchmark, not a test: nothing here
# passes or fails on a figure.
#
# Usage: bench_net.sh OSTREL_BIN OSTREL_GATEWAY_BIN [DURATION]
set -euo pipefail

ostrel=$1
gateway_bin=$2
duration=${3:-10}

[ "$(id -u)" -eq 0 ] || { echo "bench-net needs root (network namespaces, TUN devices)"; exit 1; }
for tool in ip iperf3 wireguard-go wg ping; do
  command -v "$tool" >/dev/null || { echo "bench-net needs $tool (scripts/install-deps.sh)"; exit 1; }
done

id=$$
a=ostrel-bench-a-$id
b=ostrel-bench-b-$id
wga=wga$id
wgb=wgb$id
work=$(mktemp -d /tmp/ostrel-bench-net.XXXXXX)
pids=()

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
  rm -f "/var/run/wireguard/$wga.sock" "/var/run/wireguard/$wgb.sock"
  rm -rf "$work"
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

wait_for() {
  local what=$1; shift
  for _ in $(seq 1 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for $what"; exit 1
}

# Mbit/s of one TCP stream from namespace a to ADDRESS.
throughput() {
  in_ns "$a" iperf3 -c "$1" -t "$duration" -J >"$work/iperf.json"
  python3 -c 'import json,sys; print("%.0f" % (json.load(open(sys.argv[1]))["end"]["sum_received"]["bits_per_second"] / 1e6))' \
    "$work/iperf.json"
}

# "min/avg/max" milliseconds of 20 pings.
rtt() {
  in_ns "$a" ping -q -c 20 -i 0.05 "$1" | awk -F'[ /]' '/^rtt/ { printf "%s/%s/%s ms", $7, $8, $9 }'
}

for ns in "$a" "$b"; do
  ip netns add "$ns"
  in_ns "$ns" ip link set lo up
done
ip link add v0 netns "$a" type veth peer name v0 netns "$b"
in_ns "$a" ip addr add 10.200.0.1/24 dev v0
in_ns "$b" ip addr add 10.200.0.2/24 dev v0
in_ns "$a" ip link set v0 up
in_ns "$b" ip link set v0 up

in_ns "$b" iperf3 -s -D -I "$work/iperf3.pid" >/dev/null
wait_for "iperf3" test -s "$work/iperf3.pid"
pids+=("$(cat "$work/iperf3.pid")")

# --- bare veth ---------------------------------------------------------------------------
bare=$(throughput 10.200.0.2)
bare_rtt=$(rtt 10.200.0.2)

# --- wireguard-go --------------------------------------------------------------------------
umask 077
wg genkey >"$work/a.key"; wg pubkey <"$work/a.key" >"$work/a.pub"
wg genkey >"$work/b.key"; wg pubkey <"$work/b.key" >"$work/b.pub"
WG_PROCESS_FOREGROUND=1 ip netns exec "$a" wireguard-go -f "$wga" >"$work/wga.log" 2>&1 &
pids+=($!)
WG_PROCESS_FOREGROUND=1 ip netns exec "$b" wireguard-go -f "$wgb" >"$work/wgb.log" 2>&1 &
pids+=($!)
wait_for "wireguard-go" in_ns "$a" ip link show "$wga"
wait_for "wireguard-go" in_ns "$b" ip link show "$wgb"
in_ns "$b" wg set "$wgb" private-key "$work/b.key" listen-port 51821 peer "$(cat "$work/a.pub")" allowed-ips 10.88.0.1/32
in_ns "$a" wg set "$wga" private-key "$work/a.key" peer "$(cat "$work/b.pub")" allowed-ips 10.88.0.0/24 \
  endpoint 10.200.0.2:51821
in_ns "$a" ip addr add 10.88.0.1/24 dev "$wga"
in_ns "$b" ip addr add 10.88.0.2/24 dev "$wgb"
in_ns "$a" ip link set "$wga" mtu 1420 up
in_ns "$b" ip link set "$wgb" mtu 1420 up
wait_for "the WireGuard tunnel" in_ns "$a" ping -c 1 -W 1 10.88.0.2
wg=$(throughput 10.88.0.2)
wg_rtt=$(rtt 10.88.0.2)

# --- Ostrel --------------------------------------------------------------------------------
ip netns exec "$b" "$gateway_bin" --listen 10.200.0.2:51820 --ephemeral --tun ogw0 --mtu 1420 >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_for "the Ostrel gateway" grep -q "forwarding through ogw0" "$work/gateway.log"
ip netns exec "$a" "$ostrel" connect 10.200.0.2:51820 --profile BASE --system-tunnel --include 10.77.0.0/24 \
  >"$work/client.log" 2>&1 &
client=$!
pids+=($client)
wait_for "the Ostrel system tunnel" grep -q "system tunnel up" "$work/client.log"
wait_for "the Ostrel tunnel" in_ns "$a" ping -c 1 -W 1 10.77.0.1
ostrel_mbit=$(throughput 10.77.0.1)
ostrel_rss=$(awk '/VmHWM/ { print $2 " " $3 }' "/proc/$client/status")
ostrel_rtt=$(rtt 10.77.0.1)

echo
echo "one TCP stream, ${duration} s each, in one run:"
printf '  %-14s %8s Mbit/s   rtt %s\n' "bare veth" "$bare" "$bare_rtt"
printf '  %-14s %8s Mbit/s   rtt %s\n' "wireguard-go" "$wg" "$wg_rtt"
printf '  %-14s %8s Mbit/s   rtt %s\n' "Ostrel" "$ostrel_mbit" "$ostrel_rtt"
python3 -c 'import sys; b,w,o=map(float,sys.argv[1:]); print("  Ostrel / wireguard-go: %.2fx   Ostrel / bare veth: %.3fx" % (o/w, o/b))' \
  "$bare" "$wg" "$ostrel_mbit"
echo "  Ostrel client peak resident memory: $ostrel_rss"
