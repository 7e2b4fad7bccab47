/*
 * Encodes a SessionConfig into bytes and decodes it again, field by field in one fixed order: the
 * assigned and gateway addresses as length-prefixed texts, the prefix length as one byte, the MTU
 * as two bytes, then the DNS servers and search domains, each as a count followed by its texts.
 * encoded_size gives the exact total, so the Writer is sized once. from_bytes reads in the same
 * order and returns the first Reader error unchanged.
 */
#include "ostrel/netif/session_config.hpp"

#include "ostrel/handshake/codec.hpp"

namespace ostrel::netif {

namespace {
// Size of one sequence is a count prefix plus, for each text, its own length prefix and bytes.
// With 8-byte prefixes, {"lan"} takes 8 + 8 + 3 = 19.
std::size_t sequence_size(const std::vector<std::string>& texts) {
  std::size_t n = codec::kLengthPrefixLen;
  for (const auto& t : texts) n += codec::kLengthPrefixLen + t.size();
  return n;
}
}  // namespace

std::size_t SessionConfig::encoded_size() const {
  return 2 * codec::kLengthPrefixLen + assigned_ip.size() + gateway_ip.size() + 1 + 2 + sequence_size(dns_servers) +
         sequence_size(search_domains);
}

std::vector<std::uint8_t> SessionConfig::to_bytes() const {
  codec::Writer w(encoded_size());
  w.text(assigned_ip);
  w.text(gateway_ip);
  w.u8(prefix_len);
  w.u16(mtu);
  for (const auto* seq : {&dns_servers, &search_domains}) {
    w.u64(seq->size());
    for (const auto& t : *seq) w.text(t);
  }
  return std::move(w).finish();
}

Result<SessionConfig> SessionConfig::from_bytes(std::span<const std::uint8_t> bytes) {
  codec::Reader r(bytes);
  SessionConfig c;
// Stops decoding at the first failed read and hands that error back to the caller.
#define OSTREL_READ(dst, expr)             \
  do {                                     \
    auto _r = (expr);                      \
    if (!_r) return std::move(_r).error(); \
    (dst) = std::move(*_r);                \
  } while (0)
  OSTREL_READ(c.assigned_ip, r.text());
  OSTREL_READ(c.gateway_ip, r.text());
  OSTREL_READ(c.prefix_len, r.u8());
  OSTREL_READ(c.mtu, r.u16());
  OSTREL_READ(c.dns_servers, r.text_sequence());
  OSTREL_READ(c.search_domains, r.text_sequence());
#undef OSTREL_READ
  return c;
}

}  // namespace ostrel::netif
