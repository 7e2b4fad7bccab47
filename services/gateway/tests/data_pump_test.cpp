// The packet pump between a packet device and a session, against a gateway scripted in the
// test over real loopback UDP, so that it can send exactly the packets a case needs. The
// device is a sequenced-packet socket pair: one packet per read and write, as with TUN.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/client/data_pump.hpp"
#include "ostrel/handshake/gateway.hpp"
#include "ostrel/tunnel/tunnel.hpp"

namespace ostrel::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMtu = 1400;

// An IPv4 packet of `size` bytes from `source` (last byte of 10.77.0.x) to 192.0.2.9.
Bytes ipv4_packet(std::size_t size, std::uint8_t fill, std::uint8_t source = 2) {
  Bytes p(size, fill);
  p[0] = 0x45;
  p[1] = 0;
  p[2] = static_cast<std::uint8_t>(size >> 8);
  p[3] = static_cast<std::uint8_t>(size);
  p[12] = 10, p[13] = 77, p[14] = 0, p[15] = source;
  p[16] = 192, p[17] = 0, p[18] = 2, p[19] = 9;
  return p;
}

// The gateway's side on a plain UDP socket: handshake, configuration, then whatever the
// test sends and receives.
class ScriptedGateway {
 public:
  ScriptedGateway() : identity_(Identity::generate(Profile::BASE)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~ScriptedGateway() { ::close(fd_); }

  [[nodiscard]] asio::ip::udp::endpoint endpoint() const {
    return {asio::ip::make_address("127.0.0.1"), port_};
  }

  // Answers one handshake and sends the configuration; the tunnel is then ready.
  void serve_handshake(std::uint64_t rekey_after = tunnel::kRekeyAfterPackets) {
    auto hello = receive();
    ASSERT_TRUE(hello && (*hello)[0] == 0x01);
    auto reply = handshake::gateway_respond(identity_, std::span(*hello).subspan(1));
    ASSERT_TRUE(reply);
    send(0x02, reply->server_hello);
    auto finished = receive();
    ASSERT_TRUE(finished && (*finished)[0] == 0x03);
    auto session = std::move(reply->handshake).process_client_finished(std::span(*finished).subspan(1));
    ASSERT_TRUE(session);
    tunnel_.emplace(session->keys, tunnel::Side::Gateway, rekey_after);
    const netif::SessionConfig config{"10.77.0.2", "10.77.0.1", 24, kMtu, {}, {}};
    send(0x10, tunnel_->sender().seal(tunnel::PacketKind::Control, config.to_bytes()));
  }

  void send(std::uint8_t type, std::span<const std::uint8_t> payload) {
    Bytes d{type};
    d.insert(d.end(), payload.begin(), payload.end());
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
  }
  void send_sealed(tunnel::PacketKind kind, std::span<const std::uint8_t> plaintext) {
    send(0x10, tunnel_->sender().seal(kind, plaintext));
  }

  std::optional<Bytes> receive() {
    Bytes buf(65535);
    socklen_t len = sizeof peer_;
    const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer_), &len);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }

  tunnel::Tunnel& tunnel() { return *tunnel_; }

 private:
  Identity identity_;
  int fd_ = -1;
  unsigned short port_ = 0;
  sockaddr_in peer_{};
  std::optional<tunnel::Tunnel> tunnel_;
};

class DataPumpTest : public ::testing::Test {
 protected:
  void open_session(std::uint64_t rekey_after = tunnel::kRekeyAfterPackets) {
    std::thread gw([&] { gateway_.serve_handshake(rekey_after); });
    auto fut = asio::co_spawn(runtime_.executor(), boxed(connect(gateway_.endpoint(), client_identity_,
                                                                 Profile::BASE, handshake::KeyExchangeMode::Hybrid,
                                                                 std::nullopt, rekey_after)),
                              asio::use_future);
    gw.join();
    auto session = std::move(*fut.get());
    ASSERT_TRUE(session) << session.error().to_string();
    session_.emplace(std::move(session).value());

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    device_ = pair[0];
    app_ = pair[1];
    ::fcntl(device_, F_SETFL, ::fcntl(device_, F_GETFL) | O_NONBLOCK);
    timeval tv{5, 0};
    ::setsockopt(app_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // As the system tunnel does: the pump alone reads the socket, keepalives go out directly.
    ASSERT_TRUE(session_->detach_socket());
    pump_.emplace(*session_, device_, kMtu);
  }

  void TearDown() override {
    pump_.reset();
    if (device_ >= 0) ::close(device_);
    if (app_ >= 0) ::close(app_);
  }

  template <typename T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
    co_return co_await std::move(aw);
  }

  // What the application side of the device reads next.
  std::optional<Bytes> device_read() {
    Bytes buf(65535);
    const ssize_t n = ::recv(app_, buf.data(), buf.size(), 0);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  void device_write(const Bytes& packet) { ASSERT_EQ(::send(app_, packet.data(), packet.size(), 0), ssize_t(packet.size())); }

  // The next datagram the gateway receives, opened.
  std::optional<tunnel::Opened> gateway_open_next(Bytes* raw = nullptr) {
    auto d = gateway_.receive();
    if (!d || d->empty() || (*d)[0] != 0x10) return std::nullopt;
    if (raw) *raw = *d;
    auto opened = gateway_.tunnel().open(std::span(*d).subspan(1));
    if (!opened) return std::nullopt;
    return std::move(opened).value();
  }

  async::Runtime runtime_{1};
  const Identity client_identity_ = Identity::generate(Profile::BASE);
  ScriptedGateway gateway_;
  std::optional<ClientSession> session_;
  std::optional<DataPump> pump_;
  int device_ = -1;
  int app_ = -1;
};

TEST_F(DataPumpTest, DevicePacketsTravelAsDataAndOversizedOnesAreNotSent) {
  open_session();
  device_write(ipv4_packet(kMtu + 1, 0xee));  // never sent
  const Bytes first = ipv4_packet(kMtu, 0xa1);
  const Bytes second = ipv4_packet(60, 0xa2);
  device_write(first);
  device_write(second);

  auto a = gateway_open_next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, tunnel::PacketKind::Data);
  EXPECT_EQ(a->plaintext, first);
  auto b = gateway_open_next();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->plaintext, second);
  EXPECT_EQ(pump_->stats().oversized.load(), 1u);
  // Counted once the send returns, which may be after the gateway has the datagram.
  for (int i = 0; i < 500 && pump_->stats().sent.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pump_->stats().sent.load(), 2u);
}

TEST_F(DataPumpTest, OnlyWellFormedDataPacketsReachTheDevice) {
  open_session();
  const Bytes good = ipv4_packet(100, 0x5a);
  Bytes garbage(64, 0x11);  // version 1: no IP packet
  Bytes truncated = ipv4_packet(100, 0x5b);
  truncated.resize(80);  // total length says 100

  gateway_.send_sealed(tunnel::PacketKind::Data, garbage);
  gateway_.send_sealed(tunnel::PacketKind::Data, truncated);
  gateway_.send_sealed(tunnel::PacketKind::Control, good);    // wrong kind
  gateway_.send_sealed(tunnel::PacketKind::Keepalive, good);  // a keepalive answer: noted, not written
  gateway_.send_sealed(tunnel::PacketKind::Data, ipv4_packet(kMtu + 1, 0x5c));  // longer than the MTU
  gateway_.send(0x05, Bytes(20, 0));  // another datagram type
  const Bytes sealed_good = gateway_.tunnel().sender().seal(tunnel::PacketKind::Data, good);
  gateway_.send(0x10, sealed_good);
  gateway_.send(0x10, sealed_good);  // replayed
  Bytes damaged = gateway_.tunnel().sender().seal(tunnel::PacketKind::Data, good);
  damaged.back() ^= 1;
  gateway_.send(0x10, damaged);
  const Bytes last = ipv4_packet(40, 0x5d);
  gateway_.send_sealed(tunnel::PacketKind::Data, last);

  auto first = device_read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, good);
  auto second = device_read();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, last);

  // Each drop was counted before the last packet was written; the write itself is counted
  // just after it returns.
  const auto& s = pump_->stats();
  for (int i = 0; i < 500 && s.received.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.received.load(), 2u);
  EXPECT_EQ(s.malformed.load(), 2u);
  EXPECT_EQ(s.wrong_kind.load(), 1u);
  EXPECT_EQ(s.oversized.load(), 1u);
  EXPECT_EQ(s.other_datagrams.load(), 1u);
  EXPECT_EQ(s.unopened.load(), 2u);  // the replay and the damaged tag
  // Every packet that authenticated after the configuration counts as heard from the
  // gateway, whatever became of it; the damaged and the replayed one do not.
  const auto heard = session_->heard();
  EXPECT_EQ(heard.keepalive_answers, 1u);
  EXPECT_EQ(heard.authenticated, 7u);
  EXPECT_TRUE(heard.last.has_value());
}

TEST_F(DataPumpTest, DataPacketsCountTowardTheRekey) {
  open_session(/*rekey_after=*/4);
  for (int i = 0; i < 5; ++i) device_write(ipv4_packet(40, static_cast<std::uint8_t>(i)));
  Bytes raw;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(gateway_open_next(&raw)) << i;
  // The fifth sealed packet opens the second generation: generation 1, counter 0.
  EXPECT_EQ(tunnel::read_generation(std::span(raw).subspan(1)), 1u);
  EXPECT_EQ(tunnel::read_counter(std::span(raw).subspan(1)), 0u);
  auto generation = asio::co_spawn(runtime_.executor(), session_->send_generation(), asio::use_future).get();
  EXPECT_EQ(generation, 1u);
  // A keepalive now continues the generation's counters.
  auto sent = std::move(*asio::co_spawn(runtime_.executor(), boxed(session_->send_keepalive()), asio::use_future).get());
  ASSERT_TRUE(sent);
  auto d = gateway_.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0], 0x11);
  EXPECT_EQ(tunnel::read_counter(std::span(*d).subspan(1)), 1u);
}

}  // namespace
}  // namespace ostrel::client
