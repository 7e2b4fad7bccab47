// The gateway's data path without a device: the client address pool, and Data packets at a
// gateway that does not forward (dropped and counted; the session carries on).

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "forwarding.hpp"
#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/gateway/server.hpp"

namespace ostrel::gateway {
namespace {

using namespace std::chrono_literals;

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

TEST(AddressPool, HandsOutEachAddressOnceSkipsTheGatewayAndBroadcastAndReusesFreedOnes) {
  AddressPool pool(ip("10.9.0.1"), 29, ip("10.9.0.3"));  // 10.9.0.0/29: .1 to .6 usable
  std::vector<std::string> taken;
  while (auto a = pool.take()) taken.push_back(a->to_string());
  EXPECT_EQ(taken, (std::vector<std::string>{"10.9.0.1", "10.9.0.2", "10.9.0.4", "10.9.0.5", "10.9.0.6"}));
  EXPECT_TRUE(pool.full());
  // A released address becomes available again and is the next one handed out.
  pool.release(ip("10.9.0.4"));
  EXPECT_FALSE(pool.full());
  EXPECT_EQ(pool.take(), std::optional(ip("10.9.0.4")));
  EXPECT_FALSE(pool.take());

  // The /112 ends at fd00::ffff; starting at fd00::fffe gives exactly two addresses, and the last
  // one counts because IPv6 has no broadcast.
  AddressPool v6(ip("fd00::fffe"), 112, std::nullopt);  // up to fd00::ffff, no broadcast in IPv6
  EXPECT_EQ(v6.take(), std::optional(ip("fd00::fffe")));
  EXPECT_EQ(v6.take(), std::optional(ip("fd00::ffff")));
  EXPECT_FALSE(v6.take());
}

template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

TEST(GatewayWithoutForwarding, DropsAndCountsDataPacketsAndKeepsTheSession) {
  ServerOptions options;
  options.listen = asio::ip::udp::endpoint(ip("127.0.0.1"), 0);
  GatewayThread gateway(options);
  async::Runtime runtime(1);
  const Identity identity = Identity::generate(Profile::BASE);
  auto connected = std::move(*asio::co_spawn(runtime.executor(),
                                             boxed(client::connect(gateway.endpoint(), identity, Profile::BASE,
                                                                   handshake::KeyExchangeMode::Hybrid, std::nullopt)),
                                             asio::use_future)
                                   .get());
  ASSERT_TRUE(connected) << connected.error().to_string();
  auto& session = connected.value();

  // A minimal IPv4 packet of 28 bytes: 0x45 is version 4 with a 20-byte header, and byte 3 holds
  // the total length, which fits in the low byte.
  std::vector<std::uint8_t> packet(28, 0);
  packet[0] = 0x45;
  packet[3] = 28;
  auto sealed = session.seal_data(packet);
  // The sealed Data packet gets its 0x10 datagram type byte and is sent straight on the session's
  // socket.
  sealed.insert(sealed.begin(), 0x10);
  ASSERT_EQ(::send(session.native_socket(), sealed.data(), sealed.size(), 0), static_cast<ssize_t>(sealed.size()));
  // The keepalive follows the Data packet on the same socket and serves as a marker that the
  // gateway has reached it.
  auto sent = std::move(*asio::co_spawn(runtime.executor(), boxed(session.send_keepalive()), asio::use_future).get());
  ASSERT_TRUE(sent);
  for (int i = 0; i < 500 && gateway.stats().keepalives.load() == 0; ++i) std::this_thread::sleep_for(10ms);

  // The keepalive after it was served, so the Data packet was handled before.
  EXPECT_EQ(gateway.stats().keepalives.load(), 1u);
  EXPECT_EQ(gateway.stats().data_dropped.load(), 1u);
  EXPECT_EQ(gateway.stats().rejected.load(), 0u);
  // data_in stays at 0: the packet was authenticated and dropped, not passed on.
  EXPECT_EQ(gateway.stats().data_in.load(), 0u);
}

}  // namespace
}  // namespace ostrel::gateway
