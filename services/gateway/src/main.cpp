// ostrel-gateway: the development gateway as a program.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include "ostrel/common/hex.hpp"
#include "ostrel/gateway/identity_store.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/gateway_pin.hpp"

namespace {

using namespace ostrel;
using namespace ostrel::gateway;

constexpr std::string_view kUsage = R"(ostrel-gateway: a development gateway for Ostrel clients

Usage: ostrel-gateway [options]

Serves the Ostrel handshake and tunnel on one UDP socket, for any number of clients at once.
At start it prints one line per profile with the fingerprint of that identity's ML-DSA
verifying key (the SHA-256 of the key's bytes) and the file holding the whole key in hex:

  identity ULTRA (ML-DSA-87) sha256:<64 hex digits> full key in <file>

A client pins the gateway by either (ostrel connect ... --pin sha256:<64 hex digits>).

Options:
  --listen ADDR:PORT        address to serve on (default 127.0.0.1:51820; [::1]:PORT for IPv6;
                            port 0 picks a free port, printed at start)
  --identity-dir DIR        folder of the persistent identities, one seed file per profile,
                            created owner-only (default $XDG_STATE_HOME/ostrel-dev-gateway,
                            else ~/.local/state/ostrel-dev-gateway); beside each seed the
                            verifying key in hex (gateway-ultra.key, ...), readable by all
  --ephemeral               fresh identities in memory only; the key files go to a new
                            temporary folder, named at start and removed at exit
  --print-keys              also print each whole verifying key in hex, one line per profile:
                            identity ULTRA (ML-DSA-87): <hex>
  --assigned-ip IP          first client address handed out (default 10.77.0.2); later
                            clients get the following addresses
  --gateway-ip IP           the gateway's address inside the tunnel (default 10.77.0.1)
  --prefix N                prefix length of the tunnel network (default 24)
  --mtu N                   tunnel MTU (default 1420)
  --dns IP                  DNS server pushed to clients; repeat for more (default 10.77.0.1)
  --search DOMAIN           DNS search domain pushed to clients; repeat for more (default none)
  --max-pending N           handshakes waiting for their finished message at once (default 1024)
  --max-pending-per-address N
                            of those, at most this many from one IP address (default 4);
                            past that share a hello must first prove its address (Retry)
  --retry-above-pending N   under load, when this many handshakes are pending (default 64), or
  --retry-above-rate N      more than this many hellos arrived in a second (default 200), a
                            hello is first answered with a small Retry holding a cookie (a MAC
                            of the sender's address and port under a secret that changes every
                            two minutes), without any other work; the client sends the hello
                            again with the cookie and is then served. Validated hellos are never
                            displaced by unvalidated ones. Idle, nothing changes.
  --no-address-validation   never answer with Retry; hellos over the bounds are dropped
  --recv-buffer BYTES       the socket's receive buffer, so bursts of hellos do not push out
                            genuine datagrams (default 4194304; capped by net.core.rmem_max)
  --idle-timeout SECS       a session without keepalives for this long is dropped (default 90)
  --handshake-timeout SECS  a handshake not finished within this is dropped (default 10)
  --tun NAME                forward the clients' traffic: a TUN device of this name gets the
                            gateway's tunnel address (--gateway-ip/--prefix) and --mtu; each
                            client's packets go into it (only with the client's own address as
                            source), and packets from it go to the client holding their
                            destination. Client addresses come from --assigned-ip up to the end
                            of the tunnel network; when all are in use, handshakes are refused.
                            Needs CAP_NET_ADMIN. Without it, clients' traffic is dropped.
  --masquerade              with --tun: switch on IPv4 forwarding in this network namespace and
                            masquerade the tunnel network on every other interface (nftables)
  --fault NAME              misbehave on purpose, for testing clients:
                            silent, wrong-type, empty, bad-signature, wrong-version, downgrade,
                            unknown-profile, keepalive-first, garbage-config, bad-tunnel-tag,
                            no-config
  -h, --help                this text

Logging: session events go to standard output; SPDLOG_LEVEL sets the level (e.g. debug, warn).
)";

// Exit status 2 marks a command-line mistake, apart from the status 1 that main returns when
// start-up fails.
[[noreturn]] void usage_error(const std::string& msg) {
  std::cerr << "ostrel-gateway: " << msg << "\nTry 'ostrel-gateway --help'.\n";
  std::exit(2);
}

std::optional<asio::ip::udp::endpoint> parse_endpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string port(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return std::nullopt;
  std::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  // The digit and length checks run before stoul, so stoul never sees a non-number. Five digits
  // still allow 99999, which the next check refuses.
  if (ec || port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long p = std::stoul(port);
  if (p > 65535) return std::nullopt;
  return asio::ip::udp::endpoint(addr, static_cast<unsigned short>(p));
}

// Only non-empty runs of at most ten digits reach stoul. Anything else, or a value over max, exits
// through usage_error, so a caller always gets a value in 0..max.
unsigned long parse_number(std::string_view flag, std::string_view text, unsigned long max) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    usage_error(std::string(flag) + " needs a whole number, got '" + std::string(text) + "'");
  }
  const unsigned long v = std::stoul(std::string(text));
  if (v > max) usage_error(std::string(flag) + " must be at most " + std::to_string(max));
  return v;
}

// The folder of an ephemeral gateway's key files: made private to this run, removed with
// everything in it when the gateway stops.
class TemporaryFolder {
 public:
  static Result<TemporaryFolder, std::string> make() {
    const char* t = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, else /tmp. mkdtemp replaces the six X's in place
    // inside pattern's buffer, which is why pattern is then used as the folder's path.
    std::string pattern = (t && *t ? std::string(t) : std::string("/tmp")) + "/ostrel-gateway-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return "cannot create a temporary folder from " + pattern + ": " + std::strerror(errno);
    }
    // mkdtemp makes it owner-only; the key files in it are meant for everyone.
    std::error_code ec;
    // The error from this call is ignored. The folder then stays owner-only, and this process can
    // still write the key files into it.
    std::filesystem::permissions(pattern, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec |
                                              std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec,
                                 ec);
    return TemporaryFolder(pattern);
  }
  // Moving empties the source's path, so only one object ever removes the folder. Move assignment
  // is deleted, so a folder cannot be replaced while it is held.
  TemporaryFolder(TemporaryFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder() {
    std::error_code ec;
    // An empty path marks a moved-from object, which removes nothing.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

std::filesystem::path default_identity_dir() {
  // Tries XDG_STATE_HOME first, then ~/.local/state. With neither set, it falls back to a relative
  // folder under the working directory.
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::filesystem::path(s) / "ostrel-dev-gateway";
  if (const char* h = std::getenv("HOME"); h && *h) {
    return std::filesystem::path(h) / ".local" / "state" / "ostrel-dev-gateway";
  }
  return "ostrel-dev-gateway";
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions options;
  std::optional<std::filesystem::path> identity_dir;
  bool ephemeral = false;
  bool print_keys = false;
  bool dns_given = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as this flag's value and advances i past it, or exits when the flag
    // is the last argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) usage_error(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--listen") {
      const auto v = value();
      auto ep = parse_endpoint(v);
      if (!ep) usage_error("--listen needs ADDR:PORT (an IP address, not a host name), got '" + v + "'");
      options.listen = *ep;
    } else if (a == "--identity-dir") {
      identity_dir = value();
    } else if (a == "--ephemeral") {
      ephemeral = true;
    } else if (a == "--print-keys") {
      print_keys = true;
    } else if (a == "--assigned-ip") {
      options.config.assigned_ip = value();
    } else if (a == "--gateway-ip") {
      options.config.gateway_ip = value();
    } else if (a == "--prefix") {
      // The bound of 128 admits IPv6 prefixes, and the value always fits the uint8_t cast.
      options.config.prefix_len = static_cast<std::uint8_t>(parse_number(a, value(), 128));
    } else if (a == "--mtu") {
      options.config.mtu = static_cast<std::uint16_t>(parse_number(a, value(), 65535));
    } else if (a == "--dns") {
      // The first --dns clears the default list and later ones append to it, so "--dns A --dns B"
      // gives exactly A and B.
      if (!dns_given) options.config.dns_servers.clear();
      dns_given = true;
      options.config.dns_servers.push_back(value());
    } else if (a == "--search") {
      options.config.search_domains.push_back(value());
    } else if (a == "--max-pending") {
      options.max_pending = parse_number(a, value(), 1'000'000);
    } else if (a == "--max-pending-per-address") {
      options.max_pending_per_address = parse_number(a, value(), 1'000'000);
    } else if (a == "--retry-above-pending") {
      options.retry_above_pending = parse_number(a, value(), 1'000'000);
    } else if (a == "--retry-above-rate") {
      options.retry_above_rate = parse_number(a, value(), 1'000'000'000);
    } else if (a == "--recv-buffer") {
      // The bound of 1 << 30 keeps the value within int for the cast.
      options.receive_buffer = static_cast<int>(parse_number(a, value(), 1 << 30));
    } else if (a == "--no-address-validation") {
      options.address_validation = false;
    } else if (a == "--idle-timeout") {
      options.idle_timeout = std::chrono::seconds(parse_number(a, value(), 86'400));
    } else if (a == "--handshake-timeout") {
      options.handshake_timeout = std::chrono::seconds(parse_number(a, value(), 3'600));
    } else if (a == "--tun") {
      options.tun_device = value();
    } else if (a == "--masquerade") {
      options.masquerade = true;
    } else if (a == "--fault") {
      const auto v = value();
      auto f = parse_fault(v);
      if (!f) usage_error("--fault: " + f.error());
      options.fault = f.value();
    } else {
      usage_error("unknown argument '" + a + "'");
    }
  }
  // These checks run after the loop, so the order in which flags are given does not matter.
  if (ephemeral && identity_dir) usage_error("--ephemeral and --identity-dir exclude each other");
  if (options.masquerade && !options.tun_device) usage_error("--masquerade needs --tun");

  // Log levels come from SPDLOG_LEVEL in the environment.
  spdlog::cfg::load_env_levels();

  Identities identities;
  std::filesystem::path key_dir;
  std::optional<TemporaryFolder> temporary;
  // In ephemeral mode the identities exist only in memory. The key files still go to the temporary
  // folder, which this optional owns until main returns.
  if (ephemeral) {
    identities = Identities::generate();
    auto made = TemporaryFolder::make();
    if (!made) {
      std::cerr << "ostrel-gateway: " << made.error() << "\n";
      return 1;
    }
    temporary.emplace(std::move(made).value());
    key_dir = temporary->path();
    std::cout << "ephemeral identities; keys in " << key_dir.string() << "\n";
  } else {
    // Without --identity-dir the default folder is used, and it is created owner-only when
    // missing.
    const auto dir = identity_dir.value_or(default_identity_dir());
    auto loaded = load_or_create_identities(dir);
    if (!loaded) {
      std::cerr << "ostrel-gateway: " << loaded.error() << "\n";
      return 1;
    }
    identities = std::move(loaded).value();
    key_dir = dir;
    std::cout << "identities in " << dir.string() << "\n";
  }
  // Key files are written in both modes, so every path printed below names a file that exists once
  // this succeeds.
  if (auto written = write_key_files(key_dir, identities); !written) {
    std::cerr << "ostrel-gateway: " << written.error() << "\n";
    return 1;
  }

  // The concurrency hint of one matches the single thread that calls ctx.run below.
  asio::io_context ctx(1);
  // These are saved before options is moved into bind, for the messages that follow.
  const bool options_forward = options.tun_device.has_value();
  const std::string device = options.tun_device.value_or("");
  auto server = Server::bind(ctx.get_executor(), std::move(options), std::move(identities));
  if (!server) {
    std::cerr << "ostrel-gateway: cannot " << (options_forward ? "start" : "listen") << ": "
              << server.error().to_string() << "\n";
    return 1;
  }
  for (Profile p : kAllProfiles) {
    // The identities are read back from the server, because the local identities were moved into
    // bind.
    const Identity* id = (*server)->identities().find(p);
    std::cout << "identity " << json_name(p) << " (" << mldsa_name(p) << ") " << handshake::kFingerprintPrefix
              << handshake::key_fingerprint_hex(id->public_key) << " full key in " << key_file(key_dir, p).string()
              << "\n";
  }
  if (print_keys) {
    for (Profile p : kAllProfiles) {
      const Identity* id = (*server)->identities().find(p);
      std::cout << "identity " << json_name(p) << " (" << mldsa_name(p) << "): " << hex::encode(id->public_key)
                << "\n";
    }
  }
  const auto local = (*server)->local_endpoint();
  // IPv6 addresses are printed in brackets, so port 0 given as [::1]:0 is reported as [::1]
  // followed by the chosen port.
  std::cout << "listening on "
            << (local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string())
            << ":" << local.port() << std::endl;
  if (options_forward) std::cout << "forwarding through " << device << std::endl;

  (*server)->start();
  // SIGINT and SIGTERM only ask the server to stop. ctx.run returns once the server's loops have
  // ended and no work remains.
  asio::signal_set signals(ctx, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& ec, int) {
    // ec is set when the wait is cancelled instead of a signal arriving. In that case nothing is
    // stopped.
    if (ec) return;
    spdlog::get("ostrel_gateway")->info("stopping");
    (*server)->stop();
  });
  ctx.run();
  return 0;
}
