// Turning the gateway address the user gave into the endpoint the socket connects to.

#include "ostrel/client/gateway_address.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace ostrel::client {

asio::awaitable<Result<asio::ip::udp::endpoint, std::string>> resolve(GatewayAddress address) {
  if (const auto* literal = std::get_if<asio::ip::udp::endpoint>(&address)) co_return *literal;
  const HostPort& name = std::get<HostPort>(address);
  const std::string failed = "could not resolve gateway host '" + name.host + "': ";

  asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
  // The port is a number, never a service name to look up. No address_configured: it hides
  // loopback answers on a machine whose only interface is loopback, which is exactly where a
  // development gateway on "localhost" runs.
  auto [ec, results] = co_await resolver.async_resolve(name.host, std::to_string(name.port),
                                                       asio::ip::resolver_base::numeric_service,
                                                       asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return failed + ec.message();
  if (results.empty()) co_return failed + "no addresses";
  co_return results.begin()->endpoint();
}

}  // namespace ostrel::client
