#!/usr/bin/env bash
# The system tunnel with real traffic: three kinds of network namespace, each client on its
# own veth to the gateway, and an "internet" host behind the gateway.
#
#   client c1 (172.30.1.2) ─┐                      ┌─ inet (203.0.113.2, serves a file)
#   client c2 (172.30.2.2) ─┴─ gateway (--tun, --masquerade) ─┘
#
# Checks: each client gets its own tunnel address; ping of the gateway's tunnel address; a
# TCP download from the internet host through the tunnel with its content checked; on the
# client's veth nothing but UDP to and from the gateway's port; a packet with a forged inner
# source is dropped by the gateway; a connect without CAP_NET_ADMIN is refused and changes
# nothing; a second client on a busy device gets a clear error and changes nothing; after
# Ctrl-C the client namespace's links, addresses, routes and rules are as before. Needs
# root; skips (exit 77) otherwise.
#
# Usage: system_tunnel_e2e.sh OSTREL_BIN OSTREL_GATEWAY_BIN
set -euo pipefail

ostrel=$1
gateway_bin=$2

test_name="system tunnel"
tools=(ip ping tcpdump python3 curl setpriv)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

id=$$
c1=ostrel-c1-$id
c2=ostrel-c2-$id
gw=ostrel-gw-$id
inet=ostrel-in-$id
namespaces=("$c1" "$c2" "$gw" "$inet")

dump() { dump_network "$1"; }

# --- the network ----------------------------------------------------------------------
for ns in "$c1" "$c2" "$gw" "$inet"; do
  ip netns add "$ns"
  in_ns "$ns" ip link set lo up
  # No IPv6 chatter (router solicitations) on the links, so a capture shows only what the
  # test is about.
  in_ns "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
n=1
for c in "$c1" "$c2"; do
  ip link add v0 netns "$c" type veth peer name "c$n" netns "$gw"
  in_ns "$c" ip addr add "172.30.$n.2/24" dev v0
  in_ns "$c" ip link set v0 up
  in_ns "$c" ip route add default via "172.30.$n.1"
  in_ns "$gw" ip addr add "172.30.$n.1/24" dev "c$n"
  in_ns "$gw" ip link set "c$n" up
  n=$((n + 1))
done
ip link add up0 netns "$gw" type veth peer name v0 netns "$inet"
in_ns "$gw" ip addr add 203.0.113.1/24 dev up0
in_ns "$gw" ip link set up0 up
in_ns "$inet" ip addr add 203.0.113.2/24 dev v0
in_ns "$inet" ip link set v0 up
# The internet host knows no route back to the clients: only masquerading gets answers home.

head -c 4000000 /dev/urandom >"$work/payload.bin"
expected=$(sha256sum <"$work/payload.bin" | cut -d' ' -f1)
(cd "$work" && exec ip netns exec "$inet" python3 -m http.server 8080 --bind 203.0.113.2 >"$work/http.log" 2>&1) &
pids+=($!)

SPDLOG_LEVEL=debug ip netns exec "$gw" "$gateway_bin" --listen 0.0.0.0:51820 --ephemeral --tun ogw0 --masquerade \
  >"$work/gateway.log" 2>&1 &
pids+=($!)
wait_for "the gateway" grep -q "forwarding through ogw0" "$work/gateway.log"
wait_for "the internet host's web server" in_ns "$inet" curl -sf -o /dev/null http://203.0.113.2:8080/payload.bin

before_c1=$(dump "$c1")

# --- without CAP_NET_ADMIN: refused at once, nothing changed --------------------------
set +e
in_ns "$c1" setpriv --bounding-set=-net_admin --inh-caps=-net_admin \
  "$ostrel" connect 172.30.1.1:51820 --profile BASE --system-tunnel >"$work/nocap.log" 2>&1
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a connect without CAP_NET_ADMIN exited $rc"
grep -q "system tunnel needs administrator rights (CAP_NET_ADMIN)" "$work/nocap.log" ||
  fail "no clear error without CAP_NET_ADMIN"
[ "$(dump "$c1")" = "$before_c1" ] || fail "a refused connect changed the client's network"

# --- client 1 up, with a capture on its veth -----------------------------------------
ip netns exec "$c1" tcpdump -ni v0 -w "$work/c1.pcap" -U >"$work/tcpdump.log" 2>&1 &
tcpdump_pid=$!
pids+=($tcpdump_pid)
wait_for "the capture" grep -q "listening on" "$work/tcpdump.log"

ip netns exec "$c1" "$ostrel" connect 172.30.1.1:51820 --profile BASE --system-tunnel --json >"$work/c1.json" 2>"$work/c1.log" &
c1_pid=$!
pids+=($c1_pid)
wait_for "client 1's system tunnel" grep -q '"system_tunnel_active":true' "$work/c1.json"

ip netns exec "$c2" "$ostrel" connect 172.30.2.1:51820 --profile BASE --system-tunnel --device otun-b >"$work/c2.out" 2>"$work/c2.log" &
c2_pid=$!
pids+=($c2_pid)
wait_for "client 2's system tunnel" grep -q "system tunnel up: device otun-b" "$work/c2.out"

a1=$(grep -o '"assigned_ip":"[^"]*"' "$work/c1.json" | tail -n 1 | cut -d'"' -f4)
a2=$(grep -o 'address [0-9.]*' "$work/c2.out" | head -n 1 | cut -d' ' -f2)
echo "client 1 holds $a1, client 2 holds $a2"
[ -n "$a1" ] && [ -n "$a2" ] && [ "$a1" != "$a2" ] || fail "the clients do not hold distinct addresses ($a1, $a2)"
grep -q "routes default via otun-b" "$work/c2.out" || fail "client 2's readable output names no routes"

# --- a second client on client 1's device: a clear error, client 1's routing untouched ---
while_up=$(dump "$c1")
set +e
in_ns "$c1" "$ostrel" connect 172.30.1.1:51820 --profile BASE --system-tunnel >"$work/second.log" 2>&1
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a second client on the same device exited $rc"
grep -q "system tunnel: tun device 'ostrel0' is busy" "$work/second.log" || fail "no clear error for a busy device"
[ "$(dump "$c1")" = "$while_up" ] || fail "the second client changed client 1's routing"

# --- traffic ---------------------------------------------------------------------------
in_ns "$c1" ping -c 3 -W 2 10.77.0.1 >"$work/ping1.log" || fail "client 1 cannot ping the gateway's tunnel address"
in_ns "$c2" ping -c 3 -W 2 10.77.0.1 >"$work/ping2.log" || fail "client 2 cannot ping the gateway's tunnel address"

# Both clients download at once.
in_ns "$c1" curl -sf --max-time 60 -o "$work/got1.bin" http://203.0.113.2:8080/payload.bin &
dl1=$!
in_ns "$c2" curl -sf --max-time 60 -o "$work/got2.bin" http://203.0.113.2:8080/payload.bin &
dl2=$!
wait "$dl1" || fail "client 1's download failed"
wait "$dl2" || fail "client 2's download failed"
[ "$(sha256sum <"$work/got1.bin" | cut -d' ' -f1)" = "$expected" ] || fail "client 1 received other content"
[ "$(sha256sum <"$work/got2.bin" | cut -d' ' -f1)" = "$expected" ] || fail "client 2 received other content"
echo "both clients downloaded 4000000 bytes intact"

# --- a forged inner source is dropped at the gateway -------------------------------------
# An extra address on client 1's device makes its kernel send packets from an address the
# session does not hold; the client seals them as usual.
in_ns "$c1" ip addr add 10.77.0.99/32 dev ostrel0
if in_ns "$c1" ping -c 2 -W 1 -I 10.77.0.99 10.77.0.1 >"$work/forged.log" 2>&1; then
  fail "a packet with a forged inner source was answered"
fi
wait_for "the gateway's forged-source log line" grep -q "packet from 10.77.0.99 dropped" "$work/gateway.log"
in_ns "$c1" ip addr del 10.77.0.99/32 dev ostrel0

# --- the capture: only UDP to and from the gateway's port ----------------------------------
kill -INT "$tcpdump_pid"
wait "$tcpdump_pid" 2>/dev/null || true
# The handshake's larger datagrams travel in IP fragments; the later fragments carry no ports.
foreign='ip6 or (ip and not (udp and host 172.30.1.1 and (port 51820 or (ip[6:2] & 0x1fff) != 0)))'
total=$(tcpdump -nr "$work/c1.pcap" 'ip or ip6' 2>/dev/null | wc -l)
other=$(tcpdump -nr "$work/c1.pcap" "$foreign" 2>/dev/null | wc -l)
echo "capture on client 1's veth: $total IP packets, $other other than the tunnel's"
[ "$total" -gt 1000 ] || fail "the capture saw too little traffic ($total packets) to judge"
if [ "$other" -ne 0 ]; then
  tcpdump -nr "$work/c1.pcap" "$foreign" | head
  fail "traffic left client 1 outside the tunnel"
fi

# --- Ctrl-C: exit 0 and the client's network exactly as before -------------------------------
kill -INT "$c1_pid"
set +e
wait "$c1_pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "client 1 exited $rc after Ctrl-C"
grep -q '"system_tunnel_active":false' "$work/c1.json" || fail "client 1 never reported the tunnel down"
after_c1=$(dump "$c1")
if [ "$after_c1" != "$before_c1" ]; then
  diff <(echo "$before_c1") <(echo "$after_c1") || true
  fail "client 1's links, addresses, routes or rules differ from before"
fi

kill -TERM "$c2_pid"
set +e
wait "$c2_pid"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "client 2 exited $rc after SIGTERM"
[ -z "$(in_ns "$c2" ip rule show | grep -v -e '^0:' -e '^32766:' -e '^32767:')" ] || fail "client 2 left rules behind"
in_ns "$c2" ip link show otun-b >/dev/null 2>&1 && fail "client 2 left its device behind"

echo "PASS"
