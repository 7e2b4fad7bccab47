// The client's wait for the ServerHello, fed any sequence of datagrams (the input is split
// into datagrams by a leading length byte each). It answers at most one Retry, only a
// well-formed one, with exactly that cookie and the hello unchanged; it ends at the first
// ServerHello or error and never otherwise.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/client/retry.hpp"

using namespace ostrel::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> hello(64, 0x5a);
  ServerHelloWait wait(hello);
  std::size_t cookie_hellos = 0;
  std::span<const std::uint8_t> in(data, size);
  while (!in.empty()) {
    const std::size_t len = std::min<std::size_t>(in[0], in.size() - 1);
    const auto datagram = in.subspan(1, len);
    in = in.subspan(1 + len);
    auto step = wait.on_datagram(datagram);
    if (auto* send = std::get_if<ServerHelloWait::SendCookieHello>(&step)) {
      if (++cookie_hellos > 1) std::abort();
      if (datagram.size() != 1 + kCookieLen || datagram[0] != 0x04) std::abort();
      if (send->payload.size() != kCookieLen + hello.size()) std::abort();
      if (!std::equal(datagram.begin() + 1, datagram.end(), send->payload.begin())) std::abort();
      if (!std::equal(hello.begin(), hello.end(), send->payload.begin() + kCookieLen)) std::abort();
      continue;
    }
    if (std::holds_alternative<ServerHelloWait::KeepWaiting>(step)) {
      if (datagram.empty() || datagram[0] != 0x04) std::abort();
      continue;
    }
    if (auto* reply = std::get_if<ServerHelloWait::Reply>(&step)) {
      if (datagram.empty() || datagram[0] != 0x02 || reply->payload.size() != datagram.size() - 1) std::abort();
    }
    return 0;  // a reply or an error ends the wait
  }
  if (wait.answered_retry() != (cookie_hellos == 1)) std::abort();
  return 0;
}
