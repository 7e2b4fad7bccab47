// Address validation, the client's side: answering one Retry while waiting for the
// ServerHello.

#include "ostrel/client/retry.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ostrel::client {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

std::string hex2(std::uint8_t b) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02x", b);
  return buf;
}

}  // namespace

std::optional<Cookie> parse_retry(std::span<const std::uint8_t> payload) {
  if (payload.size() != kCookieLen) return std::nullopt;
  Cookie cookie;
  std::copy(payload.begin(), payload.end(), cookie.begin());
  return cookie;
}

std::vector<std::uint8_t> cookie_hello_payload(const Cookie& cookie, std::span<const std::uint8_t> hello) {
  std::vector<std::uint8_t> out(cookie.begin(), cookie.end());
  out.insert(out.end(), hello.begin(), hello.end());
  return out;
}

ServerHelloWait::Step ServerHelloWait::on_datagram(std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return OstrelError::io(std::string(kEmptyDatagramDetail));
  const std::uint8_t type = datagram[0];
  const auto payload = datagram.subspan(1);
  if (type == static_cast<std::uint8_t>(DatagramType::Retry)) {
    if (answered_retry_) return KeepWaiting{};
    auto cookie = parse_retry(payload);
    if (!cookie) return KeepWaiting{};
    answered_retry_ = true;
    return SendCookieHello{cookie_hello_payload(*cookie, hello_)};
  }
  if (type != static_cast<std::uint8_t>(DatagramType::ServerHello)) {
    return OstrelError::handshake("expected datagram type 0x" +
                                  hex2(static_cast<std::uint8_t>(DatagramType::ServerHello)) + ", got 0x" + hex2(type));
  }
  return Reply{std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

asio::awaitable<Result<std::vector<std::uint8_t>>> recv_server_hello(Socket& socket, std::span<const std::uint8_t> hello,
                                                                      std::chrono::steady_clock::duration timeout) {
  ServerHelloWait wait(hello);
  std::vector<std::uint8_t> buf(kRecvBuffer, 0);
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(timeout);
  for (;;) {
    auto outcome = co_await (socket.async_receive(asio::buffer(buf), kNoThrow) || deadline.async_wait(kNoThrow));
    if (outcome.index() == 1) co_return OstrelError::io(std::string(kTimeoutDetail));
    auto [ec, n] = std::get<0>(outcome);
    if (ec == asio::error::connection_refused) continue;  // an ICMP report is not an answer
    if (ec) co_return io_error(ec);
    auto step = wait.on_datagram(std::span<const std::uint8_t>(buf.data(), n));
    if (auto* reply = std::get_if<ServerHelloWait::Reply>(&step)) co_return std::move(reply->payload);
    if (auto* error = std::get_if<OstrelError>(&step)) co_return std::move(*error);
    if (auto* resend = std::get_if<ServerHelloWait::SendCookieHello>(&step)) {
      if (auto sent = co_await send(socket, DatagramType::CookieHello, resend->payload); !sent) {
        co_return std::move(sent).error();
      }
    }
  }
}

}  // namespace ostrel::client
