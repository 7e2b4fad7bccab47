// The development gateway: persistent identities, hostile datagrams, limits and expiry, and
// the program itself.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/gateway/identity_store.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/client.hpp"
#include "ostrel/handshake/gateway_pin.hpp"

namespace ostrel::gateway {
namespace {

using namespace std::chrono_literals;
using handshake::KeyExchangeMode;
using Endpoint = asio::ip::udp::endpoint;

// Makes a fresh, uniquely named directory under the system temporary directory and removes it,
// with everything inside, when the object leaves scope, so each test writes its seeds and key
// files where no other run sees them.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer,
    // which tmpl.data() provides.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-gw-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Turns an awaitable of T into one of std::optional<T> holding the same value; connect_once
// dereferences it unchecked, since a normal co_return always fills it.
template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// Makes one client connection from a freshly generated identity, so every call is a new client to
// the gateway. It runs client::connect on the runtime's executor and blocks the calling thread on
// the future until the handshake succeeds, fails or times out after `timeout`.
Result<client::ClientSession> connect_once(async::Runtime& rt, Endpoint gw, Profile profile,
                                           std::optional<handshake::GatewayPin> pin = std::nullopt,
                                           std::chrono::milliseconds timeout = 2000ms) {
  const Identity id = Identity::generate(profile);
  return std::move(*asio::co_spawn(rt.executor(),
                                   boxed(client::connect(gw, id, profile, KeyExchangeMode::Hybrid, std::move(pin),
                                                         client::kRekeyAfterPackets, {timeout})),
                                   asio::use_future)
                        .get());
}

// Port 0 lets the system choose a free port; the tests learn the real one from gw.endpoint().
ServerOptions loopback() {
  ServerOptions o;
  o.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  return o;
}

// Loading twice from the same directory must create the seeds once and then reuse them: each
// profile's seed file is 32 bytes with mode 0600, the folder is 0700, and both loads give the same
// public key.
TEST(IdentityStore, SeedsPersistOwnerOnlyAndGiveTheSameKeyAgain) {
  TempDir tmp;
  const auto dir = tmp.path() / "ids";
  auto first = load_or_create_identities(dir);
  ASSERT_TRUE(first) << first.error();
  auto again = load_or_create_identities(dir);
  ASSERT_TRUE(again) << again.error();
  for (Profile p : kAllProfiles) {
    EXPECT_EQ(first->find(p)->public_key, again->find(p)->public_key);
    EXPECT_EQ(first->find(p)->public_key.size(), sig::verifying_key_len(p));
    struct stat st {};
    ASSERT_EQ(::stat(seed_file(dir, p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
  }
  struct stat dst {};
  ASSERT_EQ(::stat(dir.c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);
  // The profiles' keys differ from each other.
  EXPECT_NE(hex::encode(first->find(Profile::BASE)->public_key).substr(0, 64),
            hex::encode(first->find(Profile::STRONG)->public_key).substr(0, 64));
}

// A five-byte seed file is refused with an exact message and left untouched, still five bytes
// long, so a damaged identity is never quietly swapped for a new one.
TEST(IdentityStore, DamagedSeedFileIsRefusedNotReplaced) {
  TempDir tmp;
  const auto file = seed_file(tmp.path(), Profile::ULTRA);
  std::ofstream(file) << "short";
  auto r = load_or_create_identity(tmp.path(), Profile::ULTRA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), file.string() + " is not a gateway identity seed (expected exactly 32 bytes)");
  EXPECT_EQ(std::filesystem::file_size(file), 5u);
}

// Sends 9 types times 6 lengths, 54 datagrams of 1 to 3001 bytes, plus one empty datagram, then
// expects all 55 in the rejected count while a real handshake still succeeds and adds no rejection
// of its own.
TEST(Server, HostileDatagramsAreDroppedAndServiceGoesOn) {
  async::Runtime rt;
  GatewayThread gw(loopback());
  asio::io_context ctx;
  asio::ip::udp::socket raw(ctx, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // A fixed seed keeps the random payloads the same on every run.
  std::mt19937 rng(7);
  const std::uint8_t types[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0xff};
  std::size_t sent = 0;
  for (std::uint8_t type : types) {
    for (std::size_t len : {0u, 1u, 2u, 15u, 95u, 3000u}) {
      // One byte more than len because d[0] holds the type, so lengths 0 to 3000 give datagrams of
      // 1 to 3001 bytes.
      std::vector<std::uint8_t> d(len + 1);
      d[0] = type;
      for (std::size_t i = 1; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(rng());
      raw.send_to(asio::buffer(d), gw.endpoint());
      ++sent;
    }
  }
  // This zero-length datagram is the one counted by the + 1 below.
  raw.send_to(asio::buffer(std::vector<std::uint8_t>{}), gw.endpoint());
  auto ok = connect_once(rt, gw.endpoint(), Profile::BASE);
  EXPECT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(gw.stats().rejected.load(), sent + 1);
}

TEST(Server, PendingHandshakesAreBoundedAndExpire) {
  async::Runtime rt;
  auto options = loopback();
  options.max_pending = 1;
  // The bound itself: without address validation a hello over it is dropped (with it, the
  // second client would validate and displace the first, unvalidated hello).
  options.address_validation = false;
  // Both timeouts are short so the unfinished hello and the idle established session expire within
  // the wait further down.
  options.handshake_timeout = 200ms;
  options.idle_timeout = 200ms;
  GatewayThread gw(std::move(options));

  // A session (handshake done, tunnel open) holds no pending slot.
  auto established = connect_once(rt, gw.endpoint(), Profile::BASE);
  ASSERT_TRUE(established);

  // A hello that is never finished takes the single slot; a second client is not answered.
  const Identity id = Identity::generate(Profile::BASE);
  auto start = handshake::client_start(id, Profile::BASE, KeyExchangeMode::Hybrid, std::nullopt);
  ASSERT_TRUE(start);
  asio::io_context ctx;
  asio::ip::udp::socket raw(ctx, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // The hello is the 0x01 type byte followed by the handshake's own hello, sent by hand so no
  // client ever finishes it and it keeps the single pending slot.
  std::vector<std::uint8_t> hello{0x01};
  hello.insert(hello.end(), start->hello.begin(), start->hello.end());
  raw.send_to(asio::buffer(hello), gw.endpoint());
  std::vector<std::uint8_t> reply(client::kRecvBuffer);
  Endpoint from;
  // A reply of more than one byte shows the gateway took this hello into its pending slot.
  ASSERT_GT(raw.receive_from(asio::buffer(reply), from), 1u);
  // With the slot full, this client's hello goes unanswered; the short 100 ms timeout makes the
  // expected failure quick.
  auto refused = connect_once(rt, gw.endpoint(), Profile::BASE, std::nullopt, 100ms);
  EXPECT_EQ(refused ? "" : refused.error().to_string(), "io error: timed out waiting for gateway reply");

  // Once the stale handshake and the idle session have expired, service resumes.
  for (int i = 0; i < 400 && gw.stats().expired.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gw.stats().expired.load(), 2u);
  auto later = connect_once(rt, gw.endpoint(), Profile::BASE);
  EXPECT_TRUE(later);
  // The expired session's keepalives are no longer accepted.
  const auto rejected = gw.stats().rejected.load();
  // The client still sends the keepalive, so send_keepalive reports success; only the gateway's
  // rejected count shows it was refused.
  auto sent = asio::co_spawn(rt.executor(), established->send_keepalive(), asio::use_future).get();
  EXPECT_TRUE(sent.ok());
  // Waits up to 200 × 5 ms for that datagram to arrive and be counted.
  for (int i = 0; i < 200 && gw.stats().rejected.load() == rejected; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(gw.stats().rejected.load(), rejected + 1);
}

// Runs the program with `args`, returning the first lines of its output as they come.
class GatewayProcess {
 public:
  // Forks a child whose standard output is the pipe's write end and runs the gateway through
  // /bin/sh. The "exec" prefix makes the shell replace itself, so pid_ is the gateway and the
  // destructor's SIGTERM reaches it directly; _exit(127) runs only if execl fails.
  explicit GatewayProcess(const std::string& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execl("/bin/sh", "sh", "-c", (std::string("exec ") + OSTREL_GATEWAY_EXE + " " + args).c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end, so reading hits end of file once the
    // gateway exits instead of waiting forever.
    out_ = ::fdopen(fds[0], "r");
  }
  // Stops the gateway with SIGTERM and reaps it with waitpid before closing the stream, so the
  // process is gone when the object is; the ephemeral test relies on this to find its key folder
  // removed.
  ~GatewayProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(out_);
  }
  // Returns one line without its newline; at end of file it returns what was read so far, possibly
  // an empty string.
  std::string line() {
    std::string s;
    int c;
    while ((c = std::fgetc(out_)) != EOF && c != '\n') s.push_back(static_cast<char>(c));
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One profile's line of the start banner: "identity ULTRA (ML-DSA-87) sha256:<fp> full key
// in <file>", and with --print-keys also "identity ULTRA (ML-DSA-87): <hex>".
struct BannerIdentity {
  std::string fingerprint;
  std::string key_file;
  std::string key;  // only with --print-keys
};

// What read_banner gathers from the start banner, up to the listening line.
struct Started {
  std::string note;  // "identities in DIR" or "ephemeral identities; keys in DIR"
  std::map<Profile, BannerIdentity> identities;
  Endpoint endpoint;
};

Started read_banner(GatewayProcess& p) {
  Started s;
  const std::string listening = "listening on 127.0.0.1:";
  for (int i = 0; i < 20; ++i) {
    const std::string l = p.line();
    for (Profile profile : kAllProfiles) {
      const std::string head = "identity " + std::string(json_name(profile)) + " (" + std::string(mldsa_name(profile)) + ")";
      const std::string with_fp = head + " sha256:";
      const std::string full = head + ": ";
      // operator[] makes an entry for every profile on every line, so later lookups find empty
      // fields rather than missing keys.
      auto& id = s.identities[profile];
      if (l.rfind(with_fp, 0) == 0) {
        id.fingerprint = l.substr(with_fp.size(), 64);
        const std::string file_marker = " full key in ";
        EXPECT_EQ(l.substr(with_fp.size() + 64, file_marker.size()), file_marker) << l;
        id.key_file = l.substr(with_fp.size() + 64 + file_marker.size());
      } else if (l.rfind(full, 0) == 0) {
        id.key = l.substr(full.size());
      }
    }
    if (l.rfind("identities in ", 0) == 0 || l.rfind("ephemeral identities; keys in ", 0) == 0) s.note = l;
    if (l.rfind(listening, 0) == 0) {
      s.endpoint = Endpoint(asio::ip::make_address("127.0.0.1"),
                            static_cast<unsigned short>(std::stoi(l.substr(listening.size()))));
      break;
    }
  }
  return s;
}

// Reads a whole file as text; a file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Program, PrintsFingerprintsAndKeyFilesServesThemAndKeepsThemAcrossRestarts) {
  TempDir tmp;
  async::Runtime rt;
  const auto dir = tmp.path() / "ids";
  const std::string args = "--listen 127.0.0.1:0 --identity-dir " + dir.string() +
                           " --assigned-ip 10.1.2.3 --mtu 1300 --dns 1.1.1.1 --dns 8.8.8.8 --search lan";
  // Fingerprints from the first run, compared with those in the restarted gateway's banner.
  std::map<Profile, std::string> fingerprints;
  {
    GatewayProcess gw(args);
    auto banner = read_banner(gw);
    EXPECT_EQ(banner.note, "identities in " + dir.string());
    for (Profile p : kAllProfiles) {
      SCOPED_TRACE(std::string(json_name(p)));
      const auto& id = banner.identities[p];
      EXPECT_TRUE(id.key.empty()) << "whole keys only with --print-keys";
      ASSERT_EQ(id.fingerprint.size(), 64u);
      ASSERT_EQ(id.fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
      // The key file sits beside the seed, readable by everyone, and holds the key whose
      // SHA-256 the banner shows.
      EXPECT_EQ(id.key_file, key_file(dir, p).string());
      EXPECT_TRUE(std::filesystem::exists(seed_file(dir, p)));
      struct stat st{};
      ASSERT_EQ(::stat(id.key_file.c_str(), &st), 0);
      // The mask 07777 also takes in set-id and sticky bits, so any of them fails the check.
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      const std::string content = read_file(id.key_file);
      // Two hex digits per key byte plus the trailing newline.
      ASSERT_EQ(content.size(), 2 * sig::verifying_key_len(p) + 1);
      EXPECT_EQ(content.back(), '\n');
      auto key = hex::decode(std::string_view(content).substr(0, content.size() - 1));
      ASSERT_TRUE(key);
      EXPECT_EQ(handshake::key_fingerprint_hex(key.value()), id.fingerprint);
      fingerprints[p] = id.fingerprint;
    }
    // The banner's fingerprint pins the gateway; so does the key from the file.
    auto by_fingerprint = handshake::GatewayPin::parse("sha256:" + fingerprints[Profile::ULTRA]);
    ASSERT_TRUE(by_fingerprint);
    auto session = connect_once(rt, banner.endpoint, Profile::ULTRA, by_fingerprint.value());
    ASSERT_TRUE(session) << session.error().to_string();
    // The second and third values are not among the arguments, so the program supplies them
    // itself; the rest echo --assigned-ip, --mtu, --dns and --search in order.
    EXPECT_EQ(session->config(), (netif::SessionConfig{"10.1.2.3", "10.77.0.1", 24, 1300, {"1.1.1.1", "8.8.8.8"},
                                                       {"lan"}}));
    const std::string content = read_file(banner.identities[Profile::BASE].key_file);
    auto whole = hex::decode(std::string_view(content).substr(0, content.size() - 1));
    ASSERT_TRUE(whole);
    // Pinned this time by the whole verifying key decoded from BASE's key file rather than by a
    // fingerprint.
    EXPECT_TRUE(connect_once(rt, banner.endpoint, Profile::BASE, whole.value()));
  }
  // The first process was stopped at the end of the block above, so this restart reads the same
  // directory and must print the same fingerprints.
  GatewayProcess again(args);
  const auto restarted = read_banner(again);
  for (Profile p : kAllProfiles) EXPECT_EQ(restarted.identities.at(p).fingerprint, fingerprints[p]);
}

TEST(Program, EphemeralKeysGoToATemporaryFolderThatGoesWithTheGateway) {
  std::filesystem::path folder;
  {
    GatewayProcess gw("--listen 127.0.0.1:0 --ephemeral --print-keys");
    auto banner = read_banner(gw);
    const std::string note = "ephemeral identities; keys in ";
    ASSERT_EQ(banner.note.rfind(note, 0), 0u) << banner.note;
    // The folder is whatever follows the note's prefix.
    folder = banner.note.substr(note.size());
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (Profile p : kAllProfiles) {
      SCOPED_TRACE(std::string(json_name(p)));
      const auto& id = banner.identities[p];
      EXPECT_EQ(id.key_file, key_file(folder, p).string());
      EXPECT_FALSE(std::filesystem::exists(seed_file(folder, p))) << "an ephemeral seed is never written";
      // --print-keys adds the whole key as before; the file holds the same.
      ASSERT_EQ(id.key.size(), 2 * sig::verifying_key_len(p));
      EXPECT_EQ(read_file(id.key_file), id.key + "\n");
      auto key = hex::decode(id.key);
      ASSERT_TRUE(key);
      EXPECT_EQ(handshake::key_fingerprint_hex(key.value()), id.fingerprint);
    }
  }
  // The gateway was stopped when its GatewayProcess left scope, and by then its temporary folder
  // must be gone.
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
}  // namespace ostrel::gateway
