#!/usr/bin/env bash
# Installs everything the project needs on Debian 12. Safe to run repeatedly: apt is only
# touched when a package is missing, and `npm ci` only when the console's lock file is newer
# than its installed tree.
set -euo pipefail

root_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev lld-14
  # libraries
  libssl-dev libasio-dev nlohmann-json3-dev libspdlog-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # the system tunnel: rtnetlink and nftables from C++
  libmnl-dev libnftables-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # end-to-end: real browser, real window, real signing tool
  chromium xvfb x11-utils imagemagick webkit2gtk-driver minisign
  # real traffic in network namespaces, and the throughput comparison (bench-net)
  iproute2 iputils-ping curl tcpdump iperf3 nftables wireguard-go wireguard-tools
  # packaging
  dpkg-dev file desktop-file-utils help2man lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from another packaging (with npm bundled); only ask apt when the
# commands themselves are absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

console="$root_dir/apps/console"
if [ -f "$console/package-lock.json" ]; then
  stamp="$console/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$console/package-lock.json" -nt "$stamp" ]; then
    echo "install-deps: npm ci in apps/console"
    (cd "$console" && npm ci --no-audit --no-fund)
  fi
fi

desktop_e2e="$root_dir/tests/e2e/desktop"
if [ -f "$desktop_e2e/package-lock.json" ]; then
  stamp="$desktop_e2e/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ "$desktop_e2e/package-lock.json" -nt "$stamp" ]; then
    echo "install-deps: npm ci in tests/e2e/desktop"
    (cd "$desktop_e2e" && npm ci --no-audit --no-fund)
  fi
fi
