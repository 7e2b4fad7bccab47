// The gateway client: datagram framing, the opening of a session, keepalives.

#include "ostrel/client/client.hpp"

#include <algorithm>
#include <cstdio>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/client/retry.hpp"
#include "ostrel/handshake/client.hpp"

namespace ostrel::client {

namespace {

using namespace asio::experimental::awaitable_operators;
// Completion token that hands the error code back in a tuple instead of throwing.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

std::string hex2(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

}  // namespace

// Binds the wildcard address of the gateway's family; port 0 lets the system choose an ephemeral
// port.
asio::ip::udp::endpoint local_bind_address(const asio::ip::udp::endpoint& gateway) {
  if (gateway.address().is_v6()) return {asio::ip::address_v6::any(), 0};
  return {asio::ip::address_v4::any(), 0};
}

// Errors from either system category keep their errno value; errors from any other category keep
// only their message.
OstrelError io_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == asio::error::get_system_category()) {
    return OstrelError::io_from_errno(ec.value());
  }
  return OstrelError::io(ec.message());
}

// Every datagram is the one-byte type followed by the payload.
asio::awaitable<Status> send(Socket& socket, DatagramType type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> datagram(payload.size() + 1);
  datagram[0] = static_cast<std::uint8_t>(type);
  std::copy(payload.begin(), payload.end(), datagram.begin() + 1);
  auto [ec, sent] = co_await socket.async_send(asio::buffer(datagram), kNoThrow);
  if (ec) co_return io_error(ec);
  co_return Status{};
}

asio::awaitable<Result<std::vector<std::uint8_t>>> recv_typed(Socket& socket, DatagramType expected,
                                                               std::chrono::steady_clock::duration timeout) {
  std::vector<std::uint8_t> buf(kRecvBuffer, 0);
  // One deadline covers the whole wait, so skipped Retry datagrams do not extend the timeout.
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(timeout);
  for (;;) {
    auto n = co_await receive_before(socket, buf, deadline);
    if (!n) co_return std::move(n).error();
    if (*n == 0) co_return OstrelError::io(std::string(kEmptyDatagramDetail));
    // A Retry is skipped unless one is expected; any other unexpected type ends the wait with an
    // error.
    if (buf[0] == static_cast<std::uint8_t>(DatagramType::Retry) && expected != DatagramType::Retry) continue;
    if (buf[0] != static_cast<std::uint8_t>(expected)) co_return unexpected_type(expected, buf[0]);
    // The returned payload excludes the type byte.
    co_return std::vector<std::uint8_t>(buf.begin() + 1, buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Races the receive against the caller's timer; the operation that finishes first cancels the
// other. Index 1 of the variant means the timer fired.
asio::awaitable<Result<std::size_t>> receive_before(Socket& socket, std::span<std::uint8_t> buf,
                                                    asio::steady_timer& deadline) {
  for (;;) {
    auto outcome = co_await (socket.async_receive(asio::buffer(buf.data(), buf.size()), kNoThrow) ||
                             deadline.async_wait(kNoThrow));
    if (outcome.index() == 1) co_return OstrelError::io(std::string(kTimeoutDetail));
    auto [ec, n] = std::get<0>(outcome);
    // On a connected UDP socket, a refusal reports an earlier send rather than this receive, so
    // the wait goes on.
    if (ec == asio::error::connection_refused) continue;  // see recv_typed: not an answer
    if (ec) co_return io_error(ec);
    co_return n;
  }
}

OstrelError unexpected_type(DatagramType expected, std::uint8_t got) {
  return OstrelError::handshake("expected datagram type 0x" + hex2(static_cast<std::uint8_t>(expected)) + ", got 0x" +
                                hex2(got));
}

ClientSession::~ClientSession() = default;

asio::ip::udp::endpoint ClientSession::local_endpoint() const {
  std::error_code ec;
  auto ep = socket_->local_endpoint(ec);
  // Returns a default endpoint rather than an error if the socket cannot report its address.
  return ec ? asio::ip::udp::endpoint{} : ep;
}

asio::awaitable<Status> ClientSession::send_keepalive() {
  std::vector<std::uint8_t> packet;
  {
    // The keepalive is sealed under both locks, and the locks are released before the send so they
    // are not held across network I/O.
    auto guard = co_await tunnel_->lock.lock();
    const std::lock_guard sending(tunnel_->sender_lock);
    packet = tunnel_->tunnel->sender().seal(tunnel::PacketKind::Keepalive, {});
  }
  // After `detach_socket` the asio socket no longer owns the descriptor, so the raw-descriptor
  // path is used.
  if (detached_.fd >= 0) co_return send_detached(DatagramType::Keepalive, packet);
  co_return co_await send(*socket_, DatagramType::Keepalive, packet);
}

asio::awaitable<std::uint32_t> ClientSession::send_generation() {
  auto guard = co_await tunnel_->lock.lock();
  const std::lock_guard sending(tunnel_->sender_lock);
  co_return tunnel_->tunnel->sender().generation();
}

// Steps run in a fixed order: open, bind and connect the socket, send the hello, await the server
// hello, send the finished message, then receive the first tunnel packet. That packet must be a
// Control packet carrying the session configuration. Any failure returns early, and the socket is
// released with the coroutine frame.
asio::awaitable<Result<ClientSession>> connect(asio::ip::udp::endpoint gateway, const Identity& identity,
                                               Profile profile, handshake::KeyExchangeMode mode,
                                               std::optional<handshake::GatewayPin> pin, std::uint64_t rekey_after,
                                               ConnectOptions options) {
  auto socket = std::make_shared<Socket>(co_await asio::this_coro::executor);
  std::error_code ec;
  const auto local = local_bind_address(gateway);
  socket->open(local.protocol(), ec);
  if (!ec) socket->bind(local, ec);
  if (ec) co_return io_error(ec);
  socket->connect(gateway, ec);
  if (ec) co_return io_error(ec);

  auto start = handshake::client_start(identity, profile, mode, std::move(pin));
  if (!start) co_return std::move(start).error();
  auto [hs, hello] = std::move(start).value();

  if (auto sent = co_await send(*socket, DatagramType::ClientHello, hello); !sent) co_return std::move(sent).error();
  auto reply = co_await recv_server_hello(*socket, hello, options.reply_timeout);
  if (!reply) co_return std::move(reply).error();

  auto outcome = std::move(hs).process_server_hello(reply.value());
  if (!outcome) co_return std::move(outcome).error();
  auto& keys = outcome->keys;

  if (auto sent = co_await send(*socket, DatagramType::ClientFinished, outcome->finished); !sent) {
    co_return std::move(sent).error();
  }

  ClientSession session;
  session.tunnel_ = std::make_unique<ClientSession::Guarded>();
  // The tunnel must exist before the first packet arrives, since it decrypts the configuration.
  session.tunnel_->tunnel.emplace(keys, tunnel::Side::Client, rekey_after);

  auto first = co_await recv_typed(*socket, DatagramType::TunnelPacket, options.reply_timeout);
  if (!first) co_return std::move(first).error();
  auto opened = session.tunnel_->tunnel->open(first.value());
  if (!opened) co_return std::move(opened).error();
  if (opened->kind != tunnel::PacketKind::Control) co_return OstrelError::handshake(std::string(kNotControlDetail));
  auto config = netif::SessionConfig::from_bytes(opened->plaintext);
  if (!config) co_return std::move(config).error();

  // The socket moves into the session only once the configuration has been parsed.
  session.socket_ = std::move(socket);
  session.config_ = std::move(config).value();
  session.gateway_identity_key_ = keys.gateway_identity_key;
  session.profile_ = keys.profile;
  session.mode_ = keys.mode;
  co_return std::move(session);
}

}  // namespace ostrel::client
