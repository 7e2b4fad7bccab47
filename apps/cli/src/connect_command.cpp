// `ostrel connect`: one connection through the same controller the desktop window uses,
// printing each status record as it changes.

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_future.hpp>

#include "ostrel/cli/command.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/desktop/controller.hpp"
#include "ostrel/handshake/gateway_pin.hpp"

namespace ostrel::cli {
namespace {

using vpn::Phase;
using vpn::VpnState;

// main prints this text unchanged when any argument after "connect" is -h or --help, so run never
// sees those two flags. Every option described here has its own branch in run's loop.
constexpr std::string_view kUsage = R"(Usage: ostrel connect GATEWAY [options]

Connects to an Ostrel gateway and keeps the session alive until Ctrl-C (or, with
--keepalives, until that many keepalives were sent), printing each status change.

GATEWAY is an IP address and port (203.0.113.7:51820 or [2001:db8::7]:51820) or a host
name and port (vpn.example.org:51820, localhost:51820); a host name is looked up when the
connection starts and its first address is used.

Options:
  --profile BASE|STRONG|ULTRA  security profile (default ULTRA): ML-KEM-512/768/1024 with
                               ML-DSA-44/65/87
  --mode hybrid|pq|classical   key exchange (default hybrid: X25519 plus ML-KEM)
  --pin KEY                    the gateway's ML-DSA key: its 64-digit SHA-256 fingerprint
                               (sha256:... as ostrel-gateway prints it; the prefix is
                               optional) or the whole verifying key in hexadecimal; a
                               gateway presenting any other key is refused
  --json                       print each status record as one JSON object per line,
                               exactly as the desktop window receives it
  --keepalives N               disconnect and exit 0 once N keepalives were sent
  --keepalive-period SECONDS   time between keepalives (default 15)
  --reply-timeout SECONDS      how long to wait for each gateway reply (default 5)
  --system-tunnel              carry this machine's traffic through the session: a TUN
                               device gets the address and MTU the gateway assigns, and all
                               IPv4 traffic is routed into it (the session's own datagrams
                               excepted); removed again at disconnect. Needs CAP_NET_ADMIN.
  --device NAME                the TUN device's name (default ostrel0)
  --include CIDR               with --system-tunnel: route only this range into the tunnel
                               instead of everything; repeat for more ranges
  --kill-switch on|off         with --system-tunnel (default on): from the start of the
                               connect until the disconnect, nothing but the tunnel, loopback
                               and the session's datagrams to the gateway passes, IPv6
                               included. When the connection ends in an error the block
                               stays until 'ostrel network-reset' or a new connect.

Exit status: 0 after a clean disconnect, 1 when the connection ends in an error (its text
goes to standard error), 2 for a usage error.
)";

// Turns a seconds option into a positive number of at most one year (86400 * 365 = 31,536,000 s).
// Anything else gives nullopt, which run reports as a usage error.
std::optional<double> parse_seconds(const std::string& s) {
  // Only digits and dots may pass. That rules out signs, exponents, spaces, "inf" and "nan" before
  // the stream parses anything.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  std::istringstream in(s);
  double v = 0;
  in >> v;
  // The eof test rejects text the stream stopped short of: "1.2.3" reads as 1.2 and leaves ".3"
  // unread. "." alone fails extraction. !(v > 0) rejects 0, and would also reject NaN.
  if (!in || !in.eof() || !(v > 0) || v > 86400.0 * 365) return std::nullopt;
  return v;
}

// The cast truncates toward zero to steady_clock's tick, so a value finer than one tick comes out
// shorter than asked.
std::chrono::steady_clock::duration to_duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values.
// --profile uses this so "base" is accepted as BASE.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out.empty() ? "none" : out;
}

// The fingerprint of the gateway's key, which the gateway's banner shows beside its own.
std::string key_fingerprint(const std::string& key_hex) {
  // A key that is not valid hexadecimal prints as "?" instead of a fingerprint.
  auto key = hex::decode(key_hex);
  return key ? handshake::key_fingerprint_hex(key.value()) : std::string("?");
}

// One readable line per change of phase or keepalive.
std::string describe(const VpnState& s, const VpnState* before, std::chrono::milliseconds handshake_time) {
  // A Connected record is a keepalive line when the record before it was also Connected. Otherwise
  // it is the first one after the handshake, and it reports the address, the algorithms and the
  // gateway key.
  switch (s.phase) {
    case Phase::Connecting:
      return "connecting to " + s.gateway.value_or("?") + " (" + std::string(display_text(s.profile)) + ")";
    case Phase::Connected:
      if (before && before->phase == Phase::Connected) {
        return "keepalive " + std::to_string(s.keepalives) + " sent, up " + std::to_string(s.uptime_secs) +
               " s, rekeys " + std::to_string(s.rekeys);
      } else {
        const auto& c = *s.crypto;
        return "connected in " + std::to_string(handshake_time.count()) + " ms: address " +
               s.assigned_ip.value_or("?") + ", gateway " + s.gateway_ip.value_or("?") + ", mtu " +
               (s.mtu ? std::to_string(*s.mtu) : std::string("?")) + ", dns " + joined(s.dns_servers) + "; " +
               c.kem + ", " + c.sig + ", " + c.aead + "; gateway key sha256:" + key_fingerprint(c.gateway_identity);
      }
    case Phase::Error:
      return "error: " + s.error.value_or("");
    // Falls through to the final return, which reports the record's keepalive count, e.g.
    // "disconnected (2 keepalive(s) sent)".
    case Phase::Disconnected:
      break;
  }
  return "disconnected (" + std::to_string(s.keepalives) + " keepalive(s) sent)";
}

// The system tunnel's line: the device and the routes it set, or that they are gone.
std::string describe_system_tunnel(const vpn::SystemTunnelSetting& setting, const vpn::Toggles& toggles, bool up) {
  // The line describes the state the record reports. When up is false it says the device and its
  // routes are gone.
  if (!up) return "system tunnel down: " + setting.device + ", its routes and rules removed";
  // Without options for this setting and these toggles, only the device name is printed.
  const auto options = vpn::system_tunnel_options(setting, toggles);
  if (!options) return "system tunnel up on " + setting.device;
  const std::string table = " (table " + std::to_string(options->table) + ")";
  std::string routes;
  // A full tunnel prints one default route. Otherwise each included range is listed as "RANGE via
  // DEVICE", separated by commas, and the table is appended once after the last range.
  if (options->full()) {
    routes = "default via " + setting.device + table + ", all IPv4 traffic except the gateway's datagrams";
  } else {
    for (const auto& c : options->include) routes += (routes.empty() ? "" : ", ") + c.to_string() + " via " + setting.device;
    routes += table;
  }
  return "system tunnel up: device " + setting.device + ", routes " + routes;
}

// Wraps the result in std::optional. That gives the value co_spawn hands to the future a
// default-constructible type whatever T is, and callers dereference it after get().
template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// Parses the arguments, starts a connect on the runtime, then blocks this thread on one status
// record at a time until the session errors out or a requested disconnect completes.
int run(std::span<const std::string> args) {
  vpn::ConnectRequest request;
  vpn::ConnectionSettings settings;
  vpn::SystemTunnelSetting system_tunnel;
  bool json = false;
  std::optional<std::uint64_t> keepalive_limit;
  std::optional<std::string> gateway;
  std::vector<std::string> include;
  std::optional<bool> kill_switch;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, whatever it looks like: "--pin --json" takes
    // "--json" as the pin. At the end of the list it returns nullopt, so a trailing option without
    // its value is reported.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--json") {
      json = true;
    } else if (a == "--profile") {
      auto v = value();
      if (!v) return usage_error("connect", "--profile needs a value");
      // The name is uppercased first, so "base", "Base" and "BASE" all select the same profile.
      auto p = profile_from_json_name(upper(*v));
      if (!p) return usage_error("connect", "--profile must be BASE, STRONG or ULTRA, got '" + *v + "'");
      request.profile = p.value();
    } else if (a == "--mode") {
      auto v = value();
      // The value goes through the same JSON decoder the desktop request uses. A missing value
      // becomes a failed Decoded, so both cases share one message.
      auto m = v ? vpn::mode_from_json(nlohmann::json(*v)) : vpn::Decoded<vpn::VpnMode>(std::string("missing"));
      if (!m) return usage_error("connect", "--mode must be hybrid, pq or classical");
      request.mode = m.value();
    } else if (a == "--pin") {
      auto v = value();
      if (!v) return usage_error("connect", "--pin needs the gateway key's fingerprint or the key in hexadecimal");
      // The pin is stored unchecked here. A malformed pin is rejected by connect and exits 1, not
      // 2, as "--pin abc" does.
      request.gateway_id = *v;
    } else if (a == "--system-tunnel") {
      system_tunnel.enabled = true;
    } else if (a == "--device") {
      auto v = value();
      // An empty device name is refused here.
      if (!v || v->empty()) return usage_error("connect", "--device needs a device name");
      system_tunnel.device = *v;
    } else if (a == "--include") {
      auto v = value();
      if (!v) return usage_error("connect", "--include needs an address range (CIDR)");
      // The ranges are collected here and only checked after the loop. That way --include may come
      // before or after --system-tunnel.
      include.push_back(*v);
    } else if (a == "--kill-switch") {
      auto v = value();
      if (!v || (*v != "on" && *v != "off")) return usage_error("connect", "--kill-switch must be on or off");
      // Kept optional so that leaving the option out differs from "off". Only an explicit value
      // requires --system-tunnel.
      kill_switch = *v == "on";
    } else if (a == "--keepalives") {
      auto v = value();
      // At most 18 digits keeps std::stoull in range: 999,999,999,999,999,999 is far below 2^64
      // (about 1.8e19). So the conversion never throws out_of_range.
      if (!v || v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos) {
        return usage_error("connect", "--keepalives needs a whole number");
      }
      // A limit of 0 is met by the first Connected record, so the session disconnects right after
      // the handshake.
      keepalive_limit = std::stoull(*v);
    } else if (a == "--keepalive-period" || a == "--reply-timeout") {
      auto v = value();
      auto secs = v ? parse_seconds(*v) : std::nullopt;
      if (!secs) return usage_error("connect", a + " needs a positive number of seconds");
      (a == "--keepalive-period" ? settings.keepalive_period : settings.reply_timeout) = to_duration(*secs);
    } else if (!a.empty() && a[0] == '-') {
      // A lone "-" also counts as an unknown option. An empty argument falls through to become the
      // gateway.
      return usage_error("connect", "unknown option '" + a + "'");
    } else if (!gateway) {
      // Only the first non-option argument is taken as the gateway. Its syntax is checked by
      // connect, so a bad address exits 1 with the controller's message.
      gateway = a;
    } else {
      return usage_error("connect", "only one GATEWAY may be given");
    }
  }
  if (!gateway) return usage_error("connect", "the GATEWAY address is missing");
  request.gateway = *gateway;
  if (!include.empty()) {
    // The collected ranges become an Include split tunnel, and only they are routed into the
    // device.
    if (!system_tunnel.enabled) return usage_error("connect", "--include needs --system-tunnel");
    request.toggles.split_tunnel = vpn::SplitTunnel{vpn::SplitTunnel::Kind::Include, include};
  }
  // --device counts as given only when its name differs from a default-constructed setting's. So
  // naming the default device without --system-tunnel is accepted.
  if (!system_tunnel.enabled && system_tunnel.device != vpn::SystemTunnelSetting{}.device) {
    return usage_error("connect", "--device needs --system-tunnel");
  }
  if (kill_switch) {
    if (!system_tunnel.enabled) return usage_error("connect", "--kill-switch needs --system-tunnel");
    request.toggles.kill_switch = *kill_switch;
  }

  // The controller's coroutines run on this runtime's executor, while this thread only waits on
  // futures.
  async::Runtime runtime(2);
  // The subscription is made before connect is spawned, so the first Connecting record is among
  // those delivered.
  const vpn::CoreController controller(settings, system_tunnel);
  // Every write in order, so a phase that lasts only a moment is still printed.
  auto records = controller.subscribe(async::Delivery::Every);

  // Atomic because both the signal handler and the record loop call request_stop. exchange lets
  // only the first caller spawn a disconnect when Ctrl-C and the keepalive limit coincide. The
  // flag also tells a requested Disconnected record apart at the end of the loop.
  std::atomic<bool> stopping{false};
  auto request_stop = [&] {
    if (!stopping.exchange(true)) asio::co_spawn(runtime.executor(), controller.disconnect(), asio::detached);
  };
  // SIGINT and SIGTERM arrive as completions on the runtime, not as the default termination. They
  // lead through disconnect, which takes down what the session set up.
  asio::signal_set signals(runtime.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int) {
    if (!ec) request_stop();
  });

  // Taken before connect, so the reported handshake time includes the name lookup and the delivery
  // of the first Connected record.
  const auto started = std::chrono::steady_clock::now();
  // Blocks until the controller accepts or refuses the request. A refusal, such as a bad address
  // or pin, is printed with the command prefix, and the command exits before any record is read.
  auto accepted =
      std::move(*asio::co_spawn(runtime.executor(), boxed(controller.connect(request)), asio::use_future).get());
  if (!accepted) {
    std::cerr << "ostrel connect: " << accepted.error().to_string() << "\n";
    return kExitFailure;
  }

  std::optional<VpnState> previous;
  std::chrono::milliseconds handshake_time{0};
  for (;;) {
    // Each iteration blocks until the controller publishes the next record.
    auto next = asio::co_spawn(runtime.executor(), boxed(records.next()), asio::use_future).get();
    if (!next || !*next) return kExitFailure;  // cannot happen while the controller lives
    const VpnState& s = **next;
    // Consecutive identical records print nothing.
    if (previous && *previous == s) continue;
    // The handshake time is taken once, on the first transition into Connected.
    if (s.phase == Phase::Connected && (!previous || previous->phase != Phase::Connected)) {
      handshake_time =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    // The very first record has no predecessor, so it never counts as a tunnel change.
    const bool tunnel_changed = previous && previous->system_tunnel_active != s.system_tunnel_active;
    // JSON mode prints every distinct record, Error ones included. Text mode prints the tunnel
    // line instead of the phase line when the tunnel flag flipped. It never prints an Error record
    // on standard output, because its text goes to standard error below.
    if (json) {
      std::cout << vpn::to_json(s).dump() << std::endl;
    } else if (tunnel_changed) {
      std::cout << describe_system_tunnel(system_tunnel, request.toggles, s.system_tunnel_active)
                << std::endl;
    } else if (s.phase != Phase::Error) {
      std::cout << describe(s, previous ? &*previous : nullptr, handshake_time) << std::endl;
    }
    // Updated even when nothing was printed, so the next duplicate check, keepalive line and
    // tunnel comparison see the latest record.
    previous = s;

    // A lost tunnel is published before the task has taken the tunnel down; the process
    // leaves only after the finish (addresses and crypto cleared, the system tunnel gone), so
    // no rule or route of ours outlives it.
    if (s.phase == Phase::Error && (s.crypto || s.system_tunnel_active)) continue;
    // Reached only for the settled error record, with crypto cleared and no system tunnel.
    if (s.phase == Phase::Error) {
      // The error text is printed without a prefix, e.g. "authentication failed: gateway signature
      // verification failed".
      std::cerr << s.error.value_or("connection failed") << std::endl;
      // Only the task's end is certain to have settled the record; the kill switch stays
      // either way (this process leaves without a disconnect).
      if (controller.kill_switch_engaged()) {
        std::cerr << "traffic stays blocked by the kill switch until 'ostrel network-reset' or a new connect"
                  << std::endl;
      }
      // Ends the outstanding signal wait. Its handler then receives an error and spawns no
      // disconnect.
      signals.cancel();
      return kExitFailure;
    }
    // A Disconnected record ends the run with status 0 only after a stop was requested.
    if (s.phase == Phase::Disconnected && stopping) {
      signals.cancel();
      return kExitOk;
    }
    // Checked after printing, so the Nth keepalive line appears before the disconnected line. With
    // --keepalives 2: keepalive 1, keepalive 2, stop, "disconnected (2 keepalive(s) sent)".
    if (s.phase == Phase::Connected && keepalive_limit && s.keepalives >= *keepalive_limit) request_stop();
  }
}

// Constructed during static initialisation and added to main's registry. That registry is a
// function-local static, so the order in which files initialise does not matter.
const Registration reg{{"connect", "connect to a gateway and keep the session alive", kUsage, &run}};

}  // namespace
}  // namespace ostrel::cli
