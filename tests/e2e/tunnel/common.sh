# Shared by the end-to-end tests in this folder (sourced, not run): the root and tool check,
# a scratch folder, the background processes and network namespaces of the test, removed on
# every exit path, and small helpers. Before sourcing, a test sets `test_name` (for the skip
# message and the scratch folder) and `tools` (the programs it needs); after it, it adds
# its namespaces to `namespaces` and its background processes to `pids`.

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the $test_name test needs root (network namespaces, CAP_NET_ADMIN)"
  exit 77
fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done

work=$(mktemp -d "/tmp/ostrel-${test_name// /-}-e2e.XXXXXX")
pids=()
namespaces=()

cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f"; grep -v "^identity " "$f" | tail -n 30; }; done
  exit 1
}

# Background processes are started with `ip netns exec` itself (not through in_ns), so that
# $! is the process and a signal reaches it.
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Waits, bounded (15 s), for a command to succeed.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 150); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# A namespace's links, addresses, routes and rules, to compare before and after.
dump_network() {
  local ns=$1
  { in_ns "$ns" ip -d link show; in_ns "$ns" ip -d addr show; in_ns "$ns" ip route show table all
    in_ns "$ns" ip -6 route show table all; in_ns "$ns" ip rule show; in_ns "$ns" ip -6 rule show; }
}
