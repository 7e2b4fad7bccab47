// The gateway under a flood of replayed hellos, on loopback only: one captured ClientHello
// sent again and again from many sockets, faster than the gateway can answer hellos with
// signatures. Genuine clients connecting meanwhile must all get through: the flood is met
// with Retry datagrams (a MAC each), the genuine clients answer them and are admitted.
// Bounded: at most kMaxFloodDatagrams datagrams over at most kMaxFloodTime.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/client.hpp"

namespace ostrel::gateway {
namespace {

using namespace std::chrono_literals;
using handshake::KeyExchangeMode;
using Endpoint = asio::ip::udp::endpoint;

constexpr std::size_t kFloodSockets = 256;
constexpr std::size_t kDatagramsPerTick = 6;  // every 2 ms: 3000 hellos per second
constexpr std::size_t kMaxFloodDatagrams = 60'000;
constexpr auto kMaxFloodTime = 20s;
constexpr int kGenuineClients = 5;
constexpr Profile kProfile = Profile::ULTRA;

template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// Replays `hello` from many loopback sockets until told to stop or a bound is reached.
class Flood {
 public:
  Flood(Endpoint target, std::vector<std::uint8_t> hello) : target_(target), datagram_{0x01} {
    datagram_.insert(datagram_.end(), hello.begin(), hello.end());
    for (std::size_t i = 0; i < kFloodSockets; ++i) {
      sockets_.emplace_back(ctx_, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::size_t sent() const { return sent_.load(); }

 private:
  void run() {
    const auto end = std::chrono::steady_clock::now() + kMaxFloodTime;
    auto tick = std::chrono::steady_clock::now();
    std::size_t next = 0;
    while (!stop_ && sent_ < kMaxFloodDatagrams && std::chrono::steady_clock::now() < end) {
      for (std::size_t i = 0; i < kDatagramsPerTick; ++i) {
        std::error_code ec;
        sockets_[next++ % sockets_.size()].send_to(asio::buffer(datagram_), target_, 0, ec);
        ++sent_;
      }
      tick += 2ms;
      std::this_thread::sleep_until(tick);
    }
  }

  Endpoint target_;
  std::vector<std::uint8_t> datagram_;
  asio::io_context ctx_;
  std::vector<asio::ip::udp::socket> sockets_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
};

TEST(Flood, EveryGenuineClientConnectsWhileReplayedHellosFloodTheGateway) {
  ServerOptions options;
  options.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  GatewayThread gw(std::move(options));

  // The attacker's material: one genuine hello, captured.
  const Identity victim = Identity::generate(kProfile);
  auto captured = handshake::client_start(victim, kProfile, KeyExchangeMode::Hybrid, std::nullopt);
  ASSERT_TRUE(captured);
  Flood flood(gw.endpoint(), captured->hello);
  while (flood.sent() < 1000) std::this_thread::sleep_for(10ms);  // the flood is on

  async::Runtime rt;
  std::vector<std::string> outcomes;
  for (int i = 0; i < kGenuineClients; ++i) {
    const Identity id = Identity::generate(kProfile);
    auto session = std::move(*asio::co_spawn(rt.executor(),
                                             boxed(client::connect(gw.endpoint(), id, kProfile,
                                                                   KeyExchangeMode::Hybrid, std::nullopt)),
                                             asio::use_future)
                                  .get());
    outcomes.push_back(session ? "connected" : session.error().to_string());
  }
  const std::size_t flood_sent = flood.sent();
  flood.stop();

  EXPECT_EQ(outcomes, std::vector<std::string>(kGenuineClients, "connected"));
  // The flood was met with cookies, not with signatures.
  EXPECT_GT(gw.stats().retried.load(), flood_sent / 2);
  EXPECT_LT(gw.stats().admitted.load(), flood_sent / 10);
  EXPECT_EQ(gw.stats().sessions.load(), static_cast<std::uint64_t>(kGenuineClients));
}

}  // namespace
}  // namespace ostrel::gateway
