// The gateway text of a connect request: an IP address literal with a port, or a host name
// with a port. Anything else is refused at once, before a connection starts.

#include <arpa/inet.h>

#include "ostrel/desktop/controller.hpp"

namespace ostrel::vpn {

namespace {

constexpr std::string_view kAddressSyntax = "invalid socket address syntax";
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<unsigned short> parse_port(std::string_view s) {
  if (!all_digits(s) || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  if (v > 65535) return std::nullopt;
  return static_cast<unsigned short>(v);
}

// Four decimal octets, each 0-255 without leading zeros.
std::optional<asio::ip::address_v4> parse_v4(std::string_view s) {
  asio::ip::address_v4::bytes_type bytes{};
  for (int i = 0; i < 4; ++i) {
    const auto dot = s.find('.');
    const std::string_view part = i < 3 ? s.substr(0, dot) : s;
    if (i < 3 && dot == std::string_view::npos) return std::nullopt;
    if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned v = 0;
    for (char c : part) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
    if (i < 3) s.remove_prefix(dot + 1);
  }
  return asio::ip::address_v4(bytes);
}

std::optional<asio::ip::address_v6> parse_v6(std::string_view s) {
  // inet_pton takes only the address forms (no zone index, no blanks).
  if (s.empty() || s.size() > 45 || s.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string text(s);
  asio::ip::address_v6::bytes_type bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return asio::ip::address_v6(bytes);
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
  }
  return true;
}

struct Split {
  std::string_view host;
  unsigned short port = 0;
};

// The text before the last colon and the port after it.
std::optional<Split> split_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return Split{text.substr(0, colon), *port};
}

std::optional<asio::ip::udp::endpoint> literal_endpoint(const Split& s) {
  const std::string_view host = s.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    if (auto v6 = parse_v6(host.substr(1, host.size() - 2))) return asio::ip::udp::endpoint(*v6, s.port);
    return std::nullopt;
  }
  if (auto v4 = parse_v4(host)) return asio::ip::udp::endpoint(*v4, s.port);
  return std::nullopt;
}

}  // namespace

bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  std::string_view rest = text;
  std::string_view last;
  for (;;) {
    const auto dot = rest.find('.');
    last = rest.substr(0, dot);
    if (!is_label(last)) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // A name whose last label is a number reads as a dotted address (1.2.3, 256.0.0.1,
  // 127.0.0.01), and the system's resolver would take some of those, and forms such as
  // 0x7f000001, as an IPv4 address in another notation. Addresses are written as
  // addresses; neither kind counts as a name.
  if (all_digits(last)) return false;
  in_addr numeric{};
  const std::string z(text);
  return ::inet_aton(z.c_str(), &numeric) == 0;
}

Result<asio::ip::udp::endpoint, std::string> parse_socket_address(std::string_view text) {
  const auto split = split_port(text);
  if (!split) return std::string(kAddressSyntax);
  if (auto ep = literal_endpoint(*split)) return *ep;
  return std::string(kAddressSyntax);
}

Result<client::GatewayAddress, std::string> parse_gateway_address(std::string_view text) {
  const auto split = split_port(text);
  if (!split) return std::string(kAddressSyntax);
  if (auto ep = literal_endpoint(*split)) return client::GatewayAddress(*ep);
  if (is_host_name(split->host)) return client::GatewayAddress(client::HostPort{std::string(split->host), split->port});
  return std::string(kAddressSyntax);
}

}  // namespace ostrel::vpn
