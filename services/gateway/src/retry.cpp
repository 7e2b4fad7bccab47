// Address validation, the client's side: answering one Retry while waiting for the
// ServerHello.

#include "ostrel/client/retry.hpp"

#include <algorithm>
#include <optional>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace ostrel::client {

std::optional<Cookie> parse_retry(std::span<const std::uint8_t> payload) {
  // A Retry payload must be exactly one cookie. Any other length is ignored by the caller and does
  // not fail the handshake.
  if (payload.size() != kCookieLen) return std::nullopt;
  Cookie cookie;
  std::copy(payload.begin(), payload.end(), cookie.begin());
  return cookie;
}

// The CookieHello payload is the cookie followed by the unchanged hello bytes, the same layout
// that on_cookie_hello in the server splits apart again.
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
    // Only the first well-formed Retry is answered. Later ones, and malformed ones, just keep the
    // wait going, so a client resends its hello at most once.
    if (answered_retry_) return KeepWaiting{};
    auto cookie = parse_retry(payload);
    if (!cookie) return KeepWaiting{};
    answered_retry_ = true;
    return SendCookieHello{cookie_hello_payload(*cookie, hello_)};
  }
  // Any type other than Retry or ServerHello ends the wait with an error.
  if (type != static_cast<std::uint8_t>(DatagramType::ServerHello)) return unexpected_type(DatagramType::ServerHello, type);
  return Reply{std::vector<std::uint8_t>(payload.begin(), payload.end())};
}

asio::awaitable<Result<std::vector<std::uint8_t>>> recv_server_hello(Socket& socket, std::span<const std::uint8_t> hello,
                                                                      std::chrono::steady_clock::duration timeout) {
  ServerHelloWait wait(hello);
  std::vector<std::uint8_t> buf(kRecvBuffer, 0);
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  // One deadline covers the whole wait, including any cookie round trip, so answering a Retry does
  // not extend the timeout.
  deadline.expires_after(timeout);
  for (;;) {
    auto n = co_await receive_before(socket, buf, deadline);
    if (!n) co_return std::move(n).error();
    auto step = wait.on_datagram(std::span<const std::uint8_t>(buf.data(), *n));
    if (auto* reply = std::get_if<ServerHelloWait::Reply>(&step)) co_return std::move(reply->payload);
    if (auto* error = std::get_if<OstrelError>(&step)) co_return std::move(*error);
    if (auto* resend = std::get_if<ServerHelloWait::SendCookieHello>(&step)) {
      // A failed resend ends the wait. A successful one loops back to receive against the same
      // deadline.
      if (auto sent = co_await send(socket, DatagramType::CookieHello, resend->payload); !sent) {
        co_return std::move(sent).error();
      }
    }
  }
}

}  // namespace ostrel::client
