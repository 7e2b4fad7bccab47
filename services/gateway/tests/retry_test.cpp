// Address validation from the client's side: how it answers Retry datagrams (once, only
// well-formed ones, only while it waits for the ServerHello), against a gateway that asks
// for cookies, a relay that injects odd Retry datagrams, and a client that knows nothing of
// Retry at all.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/client/retry.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/client.hpp"

namespace ostrel::client {
namespace {

using namespace std::chrono_literals;
using gateway::GatewayThread;
using gateway::ServerOptions;
using handshake::KeyExchangeMode;
using Endpoint = asio::ip::udp::endpoint;
using Bytes = std::vector<std::uint8_t>;

Bytes datagram(std::uint8_t type, std::size_t payload_len, std::uint8_t fill = 0xab) {
  Bytes d(payload_len + 1, fill);
  d[0] = type;
  return d;
}

std::string describe(const ServerHelloWait::Step& step) {
  if (std::holds_alternative<ServerHelloWait::KeepWaiting>(step)) return "wait";
  if (const auto* s = std::get_if<ServerHelloWait::SendCookieHello>(&step)) {
    return "cookie hello of " + std::to_string(s->payload.size()) + " bytes";
  }
  if (const auto* r = std::get_if<ServerHelloWait::Reply>(&step)) {
    return "reply of " + std::to_string(r->payload.size()) + " bytes";
  }
  return "error: " + std::get<OstrelError>(step).to_string();
}

TEST(ServerHelloWait, AnswersOneWellFormedRetryAndIgnoresTheRest) {
  const Bytes hello(100, 0x11);
  const struct {
    const char* what;
    std::vector<Bytes> datagrams;
    std::vector<std::string> steps;
  } cases[] = {
      {"no Retry at all", {datagram(0x02, 50)}, {"reply of 50 bytes"}},
      {"one Retry, then the reply",
       {datagram(0x04, 16), datagram(0x02, 50)},
       {"cookie hello of 116 bytes", "reply of 50 bytes"}},
      {"a second Retry is ignored",
       {datagram(0x04, 16), datagram(0x04, 16, 0xcd), datagram(0x02, 50)},
       {"cookie hello of 116 bytes", "wait", "reply of 50 bytes"}},
      {"malformed Retries are ignored and do not use up the one answer",
       {datagram(0x04, 0), datagram(0x04, 15), datagram(0x04, 17), datagram(0x04, 3000), datagram(0x04, 16)},
       {"wait", "wait", "wait", "wait", "cookie hello of 116 bytes"}},
      {"other types end the wait as before",
       {datagram(0x04, 16), datagram(0x10, 30)},
       {"cookie hello of 116 bytes", "error: handshake failed: expected datagram type 0x02, got 0x10"}},
      {"a cookie hello echoed back is not a reply",
       {datagram(0x05, 116)},
       {"error: handshake failed: expected datagram type 0x02, got 0x05"}},
      {"an empty datagram", {Bytes{}}, {"error: io error: empty datagram"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServerHelloWait wait(hello);
    std::vector<std::string> got;
    for (const auto& d : c.datagrams) got.push_back(describe(wait.on_datagram(d)));
    EXPECT_EQ(got, c.steps);
  }
}

TEST(ServerHelloWait, TheCookieHelloIsTheGivenCookieThenTheHelloUnchanged) {
  Bytes hello(300);
  for (std::size_t i = 0; i < hello.size(); ++i) hello[i] = static_cast<std::uint8_t>(i * 7);
  Bytes retry{0x04};
  for (std::uint8_t i = 0; i < kCookieLen; ++i) retry.push_back(static_cast<std::uint8_t>(0xf0 + i));
  ServerHelloWait wait(hello);
  auto step = wait.on_datagram(retry);
  const auto* send = std::get_if<ServerHelloWait::SendCookieHello>(&step);
  ASSERT_NE(send, nullptr);
  Bytes expected(retry.begin() + 1, retry.end());
  expected.insert(expected.end(), hello.begin(), hello.end());
  EXPECT_EQ(send->payload, expected);
  EXPECT_TRUE(wait.answered_retry());
}

template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

Result<ClientSession> connect_once(async::Runtime& rt, Endpoint gw, Profile profile,
                                   std::chrono::milliseconds timeout = 3000ms) {
  const Identity id = Identity::generate(profile);
  return std::move(*asio::co_spawn(rt.executor(),
                                   boxed(connect(gw, id, profile, KeyExchangeMode::Hybrid, std::nullopt,
                                                 kRekeyAfterPackets, {timeout})),
                                   asio::use_future)
                        .get());
}

std::string error_text(const Result<ClientSession>& r) { return r ? "(connected)" : r.error().to_string(); }

ServerOptions loopback() {
  ServerOptions o;
  o.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  return o;
}

// A gateway that counts every hello as a crowd: each hello without a cookie gets a Retry.
ServerOptions always_busy() {
  auto o = loopback();
  o.retry_above_rate = 0;
  return o;
}

TEST(Retry, ClientAnswersTheGatewaysRetryAndConnects) {
  async::Runtime rt;
  GatewayThread gw(always_busy());
  for (Profile p : {Profile::BASE, Profile::ULTRA}) {
    auto session = connect_once(rt, gw.endpoint(), p);
    EXPECT_TRUE(session) << error_text(session);
  }
  EXPECT_EQ(gw.stats().retried.load(), 2u);
  EXPECT_EQ(gw.stats().admitted.load(), 2u);
  EXPECT_EQ(gw.stats().sessions.load(), 2u);
}

// The original exchange, written from the datagram table alone: hello (0x01), ServerHello
// (0x02), finished (0x03), then the Control packet (0x10). No cookie support whatsoever.
class PlainClient {
 public:
  explicit PlainClient(Endpoint gw) : socket_(ctx_, Endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    socket_.connect(gw);
    timeval tv{1, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // The session configuration's assigned address, or what went wrong.
  std::string run(Profile profile) {
    const Identity id = Identity::generate(profile);
    auto start = handshake::client_start(id, profile, KeyExchangeMode::Hybrid, std::nullopt);
    if (!start) return start.error().to_string();
    send(0x01, start->hello);
    auto reply = receive();
    if (reply.empty()) return "no reply";
    if (reply[0] != 0x02) return "datagram type " + std::to_string(reply[0]);
    auto outcome =
        std::move(start->handshake).process_server_hello(std::span<const std::uint8_t>(reply).subspan(1));
    if (!outcome) return outcome.error().to_string();
    send(0x03, outcome->finished);
    tunnel::Tunnel tunnel(outcome->keys, tunnel::Side::Client, kRekeyAfterPackets);
    auto first = receive();
    if (first.empty() || first[0] != 0x10) return "no tunnel packet";
    auto opened = tunnel.open(std::span<const std::uint8_t>(first).subspan(1));
    if (!opened) return opened.error().to_string();
    auto config = netif::SessionConfig::from_bytes(opened->plaintext);
    if (!config) return config.error().to_string();
    return config->assigned_ip;
  }

 private:
  void send(std::uint8_t type, const Bytes& payload) {
    Bytes d{type};
    d.insert(d.end(), payload.begin(), payload.end());
    socket_.send(asio::buffer(d));
  }
  Bytes receive() {
    Bytes buf(kRecvBuffer);
    std::error_code ec;
    const auto n = socket_.receive(asio::buffer(buf), 0, ec);
    if (ec) return {};
    buf.resize(n);
    return buf;
  }

  asio::io_context ctx_;
  asio::ip::udp::socket socket_;
};

TEST(Retry, ClientWithoutCookieSupportConnectsToAnIdleGatewayAndIsAskedOnlyUnderLoad) {
  {
    GatewayThread gw(loopback());
    EXPECT_EQ(PlainClient(gw.endpoint()).run(Profile::STRONG), "10.77.0.2");
    EXPECT_EQ(PlainClient(gw.endpoint()).run(Profile::BASE), "10.77.0.3");
    EXPECT_EQ(gw.stats().retried.load(), 0u);
  }
  // Under load it meets a Retry it cannot answer: the attempt fails, the gateway has spent
  // nothing on it.
  GatewayThread busy(always_busy());
  EXPECT_EQ(PlainClient(busy.endpoint()).run(Profile::BASE), "datagram type 4");
  EXPECT_EQ(busy.stats().admitted.load(), 0u);
}

// Sits between a client and the gateway, passes the exchange through and adds Retry
// datagrams of its own: malformed ones and two valid ones before the ServerHello, one more
// after it. The client's cookie hellos are counted and not passed on (the gateway did not
// ask for them). Serves one handshake, for at most a few seconds.
class RetryInjectingRelay {
 public:
  explicit RetryInjectingRelay(Endpoint gateway)
      : gateway_(gateway),
        front_(ctx_, Endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        back_(ctx_, Endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RetryInjectingRelay() {
    stop_ = true;
    thread_.join();
  }
  Endpoint endpoint() const { return front_.local_endpoint(); }
  // Cookie hellos the client sent, each as received (type byte included).
  std::vector<Bytes> cookie_hellos() {
    std::lock_guard lock(mu_);
    return cookie_hellos_;
  }
  Bytes hello() {
    std::lock_guard lock(mu_);
    return hello_;
  }
  static Bytes retry(std::uint8_t fill, std::size_t len = kCookieLen) { return datagram(0x04, len, fill); }

 private:
  void serve() {
    Endpoint client;
    Bytes buf(kRecvBuffer);
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd fds[2] = {{front_.native_handle(), POLLIN, 0}, {back_.native_handle(), POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const auto n = front_.receive_from(asio::buffer(buf), client);
        Bytes d(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (!d.empty() && d[0] == 0x05) {
          std::lock_guard lock(mu_);
          cookie_hellos_.push_back(d);
          continue;
        }
        if (!d.empty() && d[0] == 0x01) {
          {
            std::lock_guard lock(mu_);
            hello_ = d;
          }
          // Malformed, then a valid cookie, then a second one; the hello goes on afterwards,
          // so all of these reach the client before the ServerHello can.
          for (const auto& r : {retry(0x01, 15), retry(0x02, 17), retry(0x03, 0), retry(0xc1), retry(0xc2)}) {
            front_.send_to(asio::buffer(r), client);
          }
        }
        back_.send_to(asio::buffer(d), gateway_);
      }
      if (fds[1].revents & POLLIN) {
        Endpoint from;
        const auto n = back_.receive_from(asio::buffer(buf), from);
        front_.send_to(asio::buffer(buf.data(), n), client);
        if (n > 0 && buf[0] == 0x02) front_.send_to(asio::buffer(retry(0xc3)), client);  // a late one
      }
    }
  }

  Endpoint gateway_;
  asio::io_context ctx_;
  asio::ip::udp::socket front_;
  asio::ip::udp::socket back_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<Bytes> cookie_hellos_;
  Bytes hello_;
};

TEST(Retry, MalformedRepeatedAndLateRetriesAreIgnoredAndOnlyTheGivenCookieIsSent) {
  async::Runtime rt;
  GatewayThread gw(loopback());
  RetryInjectingRelay relay(gw.endpoint());
  auto session = connect_once(rt, relay.endpoint(), Profile::BASE);
  ASSERT_TRUE(session) << error_text(session);

  // Exactly one cookie hello, carrying the first valid cookie and the very same hello.
  const auto sent = relay.cookie_hellos();
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected{0x05};
  const auto cookie = RetryInjectingRelay::retry(0xc1);
  expected.insert(expected.end(), cookie.begin() + 1, cookie.end());
  const auto hello = relay.hello();
  expected.insert(expected.end(), hello.begin() + 1, hello.end());
  EXPECT_EQ(sent[0], expected);
  EXPECT_EQ(gw.stats().rejected.load(), 0u);
}

TEST(Retry, OnlyRetriesInReplyEndTheAttemptAtTheReplyTimeLimitAfterOneCookieHello) {
  // A "gateway" that answers every hello with a Retry and nothing else.
  asio::io_context ctx;
  asio::ip::udp::socket fake(ctx, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::atomic<int> received{0};
  std::atomic<bool> done{false};
  std::thread server([&] {
    Bytes buf(kRecvBuffer);
    while (!done) {
      pollfd fd{fake.native_handle(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      Endpoint from;
      fake.receive_from(asio::buffer(buf), from);
      ++received;
      fake.send_to(asio::buffer(RetryInjectingRelay::retry(static_cast<std::uint8_t>(received.load()))), from);
    }
  });
  async::Runtime rt;
  auto r = connect_once(rt, fake.local_endpoint(), Profile::BASE, 500ms);
  EXPECT_EQ(error_text(r), "io error: timed out waiting for gateway reply");
  done = true;
  server.join();
  EXPECT_EQ(received.load(), 2);  // the hello and one cookie hello
}

}  // namespace
}  // namespace ostrel::client
