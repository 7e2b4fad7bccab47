#pragma once
// Address validation, the client's side. A gateway under load may answer a ClientHello with
// a Retry datagram (type 0x04) whose payload is a 16-byte cookie instead of doing any work
// for it; the client then sends the same hello again as a CookieHello datagram (type 0x05:
// the cookie, then the hello bytes), once per handshake, inside the same reply time limit.
// A gateway that never sends Retry sees exactly the original exchange. A Retry with another
// length than 17 bytes, a second Retry in one handshake, or a Retry at any other moment is
// ignored.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "ostrel/client/client.hpp"
#include "ostrel/common/error.hpp"

namespace ostrel::client {

inline constexpr std::size_t kCookieLen = 16;
using Cookie = std::array<std::uint8_t, kCookieLen>;

// The cookie of a Retry payload (the bytes after the type byte); none unless it is exactly
// kCookieLen bytes.
[[nodiscard]] std::optional<Cookie> parse_retry(std::span<const std::uint8_t> payload);
// The CookieHello payload: the cookie, then the hello bytes as first sent.
[[nodiscard]] std::vector<std::uint8_t> cookie_hello_payload(const Cookie& cookie, std::span<const std::uint8_t> hello);

// The client's wait for the ServerHello, one received datagram at a time. It never sends a
// cookie it was not given, and answers at most one Retry.
class ServerHelloWait {
 public:
  explicit ServerHelloWait(std::span<const std::uint8_t> hello) : hello_(hello.begin(), hello.end()) {}

  struct KeepWaiting {};
  struct SendCookieHello {
    std::vector<std::uint8_t> payload;  // send as DatagramType::CookieHello
  };
  struct Reply {
    std::vector<std::uint8_t> payload;  // the ServerHello bytes after the type byte
  };
  using Step = std::variant<KeepWaiting, SendCookieHello, Reply, OstrelError>;

  // An empty datagram is Io "empty datagram"; any type but Retry and ServerHello is Handshake
  // "expected datagram type 0x02, got 0xNN", exactly as recv_typed reports them.
  [[nodiscard]] Step on_datagram(std::span<const std::uint8_t> datagram);

  [[nodiscard]] bool answered_retry() const { return answered_retry_; }

 private:
  std::vector<std::uint8_t> hello_;
  bool answered_retry_ = false;
};

// Receives the gateway's ServerHello on the connected socket, answering a Retry on the way
// (ServerHelloWait), all within `timeout` of the call. Fails as recv_typed does.
[[nodiscard]] asio::awaitable<Result<std::vector<std::uint8_t>>> recv_server_hello(
    Socket& socket, std::span<const std::uint8_t> hello, std::chrono::steady_clock::duration timeout = kRecvTimeout);

}  // namespace ostrel::client
