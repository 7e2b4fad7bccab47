/*
 * Parses CIDR text into a Cidr whose network address has its host bits cleared, and formats it
 * back. parse_cidr splits at the first slash, parses the address with asio and checks the prefix
 * digits against 32 or 128. It then hands the address to network_of, which masks IPv4 or IPv6
 * bytes through one shared byte loop.
 */
#include "ostrel/netif/cidr.hpp"

namespace ostrel::netif {
namespace {

template <typename Bytes>
void clear_host_bits(Bytes& bytes, std::uint8_t prefix_len) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // bits_kept counts how many of this byte's bits the prefix still covers. For example, prefix
    // 20 on byte 2 gives 4, so the mask 0xff << 4 keeps the top four bits, while byte 3 gives -4
    // and becomes 0.
    const int bits_kept = static_cast<int>(prefix_len) - static_cast<int>(i * 8);
    if (bits_kept >= 8) continue;
    bytes[i] = bits_kept <= 0 ? 0 : static_cast<std::uint8_t>(bytes[i] & (0xff << (8 - bits_kept)));
  }
}

}  // namespace

asio::ip::address network_of(const asio::ip::address& address, std::uint8_t prefix_len) {
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    clear_host_bits(b, prefix_len);
    return asio::ip::address_v4(b);
  }
  auto b = address.to_v6().to_bytes();
  clear_host_bits(b, prefix_len);
  return asio::ip::address_v6(b);
}

std::string Cidr::to_string() const { return network.to_string() + "/" + std::to_string(prefix_len); }

Result<Cidr, std::string> parse_cidr(std::string_view text) {
  const auto fail = [&](std::string_view why) { return "invalid CIDR '" + std::string(text) + "': " + std::string(why); };
  const auto slash = text.find('/');
  std::error_code ec;
  // With no slash, substr(0, npos) takes the whole text and the prefix stays at max_len, a single
  // host.
  const auto address = asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return fail("not an IP address");
  const unsigned max_len = address.is_v4() ? 32 : 128;
  unsigned prefix_len = max_len;
  if (slash != std::string_view::npos) {
    const auto digits = text.substr(slash + 1);
    // Allowing at most three digits keeps stoul from throwing on a long digit string before the
    // max_len check runs.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return fail(address.is_v4() ? "prefix length must be 0 to 32" : "prefix length must be 0 to 128");
    }
    prefix_len = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (prefix_len > max_len) {
      return fail(address.is_v4() ? "prefix length must be 0 to 32" : "prefix length must be 0 to 128");
    }
  }
  const auto len = static_cast<std::uint8_t>(prefix_len);
  return Cidr{network_of(address, len), len};
}

}  // namespace ostrel::netif
