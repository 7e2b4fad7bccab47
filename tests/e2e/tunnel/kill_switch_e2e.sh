#!/usr/bin/env bash
# The kill switch with real traffic, when the gateway dies (SIGKILL) under a client with the
# system tunnel up:
#
#   client (172.30.9.2) ── gateway (172.30.9.1 / 203.0.113.1, routes) ── inet (203.0.113.2)
#
# The gateway namespace routes between the client's link and the internet host's, so with
# the tunnel gone the client reaches the internet host in the clear unless something stops
# it. Checks:
#   kill switch on:  the client exits 1 with "tunnel lost: ..." and says traffic stays
#                    blocked; its TCP and ICMP to the internet host get nowhere; the capture
#                    on its veth holds nothing but UDP to and from the gateway's port (and
#                    the dead gateway host's port-unreachable reports coming in); after
#                    'ostrel network-reset' (exit 0, naming the table) the internet host is
#                    reachable in the clear and the namespace is as before;
#   kill switch off: the same loss lets TCP and ICMP out in the clear (seen in the capture);
#   user's disconnect with the kill switch on: exit 0, the table gone, the host reachable.
# Needs root; skips (exit 77) otherwise.
#
# Usage: kill_switch_e2e.sh OSTREL_BIN OSTREL_GATEWAY_BIN
set -euo pipefail

ostrel=$1
gateway_bin=$2

test_name="kill switch"
tools=(ip ping tcpdump python3 curl nft)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

id=$$
c=ostrel-kc-$id
gw=ostrel-kg-$id
inet=ostrel-ki-$id
namespaces=("$c" "$gw" "$inet")
gateway_pid=

# The client's network and its firewall ruleset.
dump() { dump_network "$c"; in_ns "$c" nft list ruleset; }

# The internet host in the clear: ICMP and a TCP download.
reachable() {
  in_ns "$c" ping -c 1 -W 1 203.0.113.2 >/dev/null 2>&1 &&
    in_ns "$c" curl -sf --max-time 3 -o /dev/null http://203.0.113.2:8080/index.txt
}
ping_gets_nowhere() { ! in_ns "$c" ping -c 2 -W 1 203.0.113.2 >/dev/null 2>&1; }
tcp_gets_nowhere() { ! in_ns "$c" curl -sf --max-time 3 -o /dev/null http://203.0.113.2:8080/index.txt; }

start_gateway() {
  SPDLOG_LEVEL=info ip netns exec "$gw" "$gateway_bin" --listen 0.0.0.0:51820 --ephemeral --tun ogw0 --masquerade \
    >"$work/gateway-$1.log" 2>&1 &
  gateway_pid=$!
  pids+=($gateway_pid)
  wait_for "the gateway" grep -q "forwarding through ogw0" "$work/gateway-$1.log"
}

start_capture() {
  ip netns exec "$c" tcpdump --immediate-mode -ni v0 -w "$work/$1.pcap" -U >"$work/tcpdump-$1.log" 2>&1 &
  capture_pid=$!
  pids+=($capture_pid)
  wait_for "the capture" grep -q "listening on" "$work/tcpdump-$1.log"
}
stop_capture() {
  kill -INT "$capture_pid"
  wait "$capture_pid" 2>/dev/null || true
}

# Starts a client with the system tunnel ($1: a name for its files; more options follow)
# and waits until its tunnel carries traffic.
start_client() {
  local name=$1; shift
  ip netns exec "$c" "$ostrel" connect 172.30.9.1:51820 --profile BASE --system-tunnel --keepalive-period 0.3 "$@" \
    >"$work/$name.out" 2>"$work/$name.log" &
  client_pid=$!
  pids+=($client_pid)
  wait_for "the client's system tunnel ($name)" grep -q "system tunnel up" "$work/$name.out"
  in_ns "$c" curl -sf --max-time 10 -o /dev/null http://203.0.113.2:8080/index.txt || fail "no traffic through the tunnel ($name)"
}

# SIGKILL of the gateway; the client must end on its own with exit 1 and "tunnel lost".
kill_gateway_and_wait_for_client() {
  local name=$1
  kill -KILL "$gateway_pid"
  wait "$gateway_pid" 2>/dev/null || true
  set +e
  for _ in $(seq 1 100); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$client_pid"
  local rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "the client exited $rc after the gateway died ($name)"
  grep -q "^tunnel lost: " "$work/$name.log" || fail "the client did not report the tunnel lost ($name)"
  echo "$name: the client ended with: $(grep '^tunnel lost' "$work/$name.log")"
}

# Packets in a capture that the client sent other than the tunnel's UDP to the gateway's
# port (the handshake's later IP fragments carry no ports), and packets it received other
# than the tunnel's UDP and the dead gateway host's port-unreachable reports (which the
# capture sees before the kill switch drops them).
frag='(ip[6:2] & 0x1fff) != 0'
foreign="ip6 or (ip and src host 172.30.9.2 and not (udp and dst host 172.30.9.1 and (dst port 51820 or $frag)))"
foreign+=" or (ip and dst host 172.30.9.2 and not (udp and src host 172.30.9.1 and (src port 51820 or $frag))"
foreign+=" and not (icmp and src host 172.30.9.1 and icmp[icmptype] == icmp-unreach))"

# --- the network ----------------------------------------------------------------------
for ns in "$c" "$gw" "$inet"; do
  ip netns add "$ns"
  in_ns "$ns" ip link set lo up
  in_ns "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add v0 netns "$c" type veth peer name c0 netns "$gw"
in_ns "$c" ip addr add 172.30.9.2/24 dev v0
in_ns "$c" ip link set v0 up
in_ns "$c" ip route add default via 172.30.9.1
in_ns "$gw" ip addr add 172.30.9.1/24 dev c0
in_ns "$gw" ip link set c0 up
ip link add up0 netns "$gw" type veth peer name v0 netns "$inet"
in_ns "$gw" ip addr add 203.0.113.1/24 dev up0
in_ns "$gw" ip link set up0 up
in_ns "$gw" sysctl -qw net.ipv4.ip_forward=1
in_ns "$inet" ip addr add 203.0.113.2/24 dev v0
in_ns "$inet" ip link set v0 up
# The route back to the client's link, so that traffic in the clear is answered too.
in_ns "$inet" ip route add 172.30.9.0/24 via 203.0.113.1

echo "hello from the internet host" >"$work/index.txt"
(cd "$work" && exec ip netns exec "$inet" python3 -m http.server 8080 --bind 203.0.113.2 >"$work/http.log" 2>&1) &
pids+=($!)
wait_for "the internet host's web server" reachable
before=$(dump)

# --- kill switch on: the gateway dies, nothing leaves in the clear ----------------------
start_gateway on
start_capture on
start_client on
kill_gateway_and_wait_for_client on
grep -q "traffic stays blocked by the kill switch until 'ostrel network-reset' or a new connect" "$work/on.log" ||
  fail "the client did not say that traffic stays blocked"
in_ns "$c" nft list table inet ostrel >/dev/null 2>&1 || fail "the kill switch's table is gone after the loss"
ping_gets_nowhere || fail "ICMP reached the internet host with the kill switch on"
tcp_gets_nowhere || fail "TCP reached the internet host with the kill switch on"
stop_capture
total=$(tcpdump -nr "$work/on.pcap" 'ip or ip6' 2>/dev/null | wc -l)
other=$(tcpdump -nr "$work/on.pcap" "$foreign" 2>/dev/null | wc -l)
echo "kill switch on: capture on the client's veth: $total IP packets, $other other than the tunnel's UDP"
[ "$total" -gt 0 ] || fail "the capture saw nothing at all"
if [ "$other" -ne 0 ]; then
  tcpdump -nr "$work/on.pcap" "$foreign" | head
  fail "traffic left the client outside the tunnel with the kill switch on"
fi

# --- network reset: the block goes, the host is reachable, the namespace as before -------
set +e
in_ns "$c" "$ostrel" network-reset >"$work/reset.out" 2>"$work/reset.log"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "network-reset exited $rc"
echo "network-reset said: $(tr '\n' ';' <"$work/reset.out")"
grep -q "removed firewall table inet ostrel" "$work/reset.out" || fail "network-reset did not name the table"
reachable || fail "the internet host is not reachable in the clear after network-reset"
after=$(dump)
if [ "$after" != "$before" ]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "the client's namespace differs from before after network-reset"
fi

# --- kill switch off: the same loss lets traffic out in the clear ----------------------
start_gateway off
start_client off --kill-switch off
start_capture off
kill_gateway_and_wait_for_client off
grep -q "stays blocked" "$work/off.log" && fail "the client claims a block with the kill switch off"
reachable || fail "with the kill switch off the internet host was not reached in the clear"
stop_capture
clear=$(tcpdump -nr "$work/off.pcap" 'host 203.0.113.2 and (icmp or tcp)' 2>/dev/null | wc -l)
echo "kill switch off: $clear TCP/ICMP packets to or from the internet host in the clear on the client's veth"
[ "$clear" -gt 0 ] || { tcpdump -nr "$work/off.pcap" 2>&1 | tail -n 12; fail "the capture shows no traffic in the clear with the kill switch off"; }
[ "$(dump)" = "$before" ] || fail "the client's namespace differs from before after a loss with the kill switch off"

# --- the user's disconnect lifts the kill switch ---------------------------------------
start_gateway disc
start_client disc
kill_switch_table_present() { in_ns "$c" nft list table inet ostrel >/dev/null 2>&1; }
kill_switch_table_present || fail "no kill switch table while connected"
kill -INT "$client_pid"
set +e
wait "$client_pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "the client exited $rc after Ctrl-C"
kill -KILL "$gateway_pid"
wait "$gateway_pid" 2>/dev/null || true
reachable || { dump; fail "the internet host is not reachable in the clear after the user's disconnect"; }
[ "$(dump)" = "$before" ] || fail "the client's namespace differs from before after the user's disconnect"

echo "PASS"
