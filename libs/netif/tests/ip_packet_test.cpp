// The IP packet check the tunnel applies to every Data plaintext, and CIDR parsing.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/netif/cidr.hpp"
#include "ostrel/netif/ip_packet.hpp"

namespace ostrel::netif {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 packet 10.77.0.2 -> 192.0.2.9 with `payload` bytes after a header of `ihl` words.
Bytes ipv4(std::size_t payload, std::uint8_t ihl = 5) {
  // The header is ihl 32-bit words long: 5 gives 20 bytes, and 15, the largest, gives 60.
  Bytes p(ihl * 4u + payload, 0);
  // Version in the high nibble and header length in the low one, e.g. 0x45.
  p[0] = static_cast<std::uint8_t>(0x40 | ihl);
  // The total length is big-endian and covers header plus payload: ipv4(8) is 28, written as 0x00
  // 0x1c.
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  // TTL 64, protocol 17 (UDP).
  p[8] = 64;
  p[9] = 17;
  // Source address in bytes 12 to 15, destination in bytes 16 to 19.
  p[12] = 10, p[13] = 77, p[14] = 0, p[15] = 2;
  p[16] = 192, p[17] = 0, p[18] = 2, p[19] = 9;
  return p;
}

Bytes ipv6(std::size_t payload) {
  // A fixed 40-byte header. The payload length in bytes 4 and 5 counts only what follows it.
  Bytes p(40 + payload, 0);
  p[0] = 0x60;
  p[4] = static_cast<std::uint8_t>(payload >> 8);
  p[5] = static_cast<std::uint8_t>(payload);
  // Next header 58, ICMPv6.
  p[6] = 58;
  p[8] = 0xfd, p[23] = 2;   // fd00::2
  p[24] = 0x20, p[25] = 0x01, p[26] = 0x0d, p[27] = 0xb8, p[39] = 9;  // 2001:db8::9
  return p;
}

TEST(IpPacket, WellFormedPacketsYieldTheirAddresses) {
  const auto v4 = inspect_ip_packet(ipv4(8));
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->version, 4);
  EXPECT_EQ(v4->source.to_string(), "10.77.0.2");
  EXPECT_EQ(v4->destination.to_string(), "192.0.2.9");

  // A 60-byte header with zeroed options and no payload must still be accepted.
  const auto with_options = inspect_ip_packet(ipv4(0, 15));
  ASSERT_TRUE(with_options);
  EXPECT_EQ(with_options->source.to_string(), "10.77.0.2");

  const auto v6 = inspect_ip_packet(ipv6(8));
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->version, 6);
  EXPECT_EQ(v6->source.to_string(), "fd00::2");
  EXPECT_EQ(v6->destination.to_string(), "2001:db8::9");
}

TEST(IpPacket, MalformedPacketsAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  {
    auto p = ipv4(0);
    p.resize(19);
    cases.push_back({"IPv4 shorter than its fixed header", p});
  }
  {
    auto p = ipv4(8);
    // ihl 4 means a 16-byte header, below the 20-byte minimum.
    p[0] = 0x44;  // header length 16 bytes
    cases.push_back({"IPv4 header length below 20", p});
  }
  {
    auto p = ipv4(0);
    p[0] = 0x46;  // 24-byte header in a 20-byte packet; total length says 20
    cases.push_back({"IPv4 header length beyond the data", p});
  }
  {
    auto p = ipv4(8);
    // The total length goes from 28 to 29, one more than the bytes present.
    p[3] += 1;
    cases.push_back({"IPv4 total length longer than the bytes", p});
  }
  {
    auto p = ipv4(8);
    p.push_back(0);
    cases.push_back({"IPv4 bytes beyond the total length", p});
  }
  // Version nibble 6, but one byte short of the 40-byte header.
  cases.push_back({"IPv6 shorter than its header", Bytes(39, 0x60)});
  {
    auto p = ipv6(8);
    // The payload is 8 bytes, but the header now claims 9.
    p[5] = 9;
    cases.push_back({"IPv6 payload length disagrees", p});
  }
  // A payload length of 0 must be refused, even though the packet is otherwise well formed.
  cases.push_back({"IPv6 jumbogram (payload length 0)", ipv6(0)});
  {
    auto p = ipv4(8);
    // Version nibble 5 with an otherwise valid IPv4 header.
    p[0] = 0x55;
    cases.push_back({"version 5", p});
  }
  for (const auto& c : cases) EXPECT_FALSE(inspect_ip_packet(c.bytes)) << c.what;
}

TEST(Cidr, ParsesRangesAndNamesBadOnes) {
  struct Case {
    std::string text;
    std::string parsed;  // empty: refused with the error below
    std::string error;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "10.0.0.0/8", ""},
      {"10.1.2.3/16", "10.1.0.0/16", ""},  // host bits cleared
      {"192.0.2.7", "192.0.2.7/32", ""},
      {"0.0.0.0/0", "0.0.0.0/0", ""},
      {"2001:db8::1/32", "2001:db8::/32", ""},
      {"10.0.0.0/33", "", "invalid CIDR '10.0.0.0/33': prefix length must be 0 to 32"},
      {"2001:db8::/129", "", "invalid CIDR '2001:db8::/129': prefix length must be 0 to 128"},
      {"10.0.0.0/", "", "invalid CIDR '10.0.0.0/': prefix length must be 0 to 32"},
      {"10.0.0.0/-1", "", "invalid CIDR '10.0.0.0/-1': prefix length must be 0 to 32"},
      {"example.org/24", "", "invalid CIDR 'example.org/24': not an IP address"},
      {"", "", "invalid CIDR '': not an IP address"},
  };
  for (const auto& c : cases) {
    const auto r = parse_cidr(c.text);
    // An empty expected result marks a case that must fail with exactly the given message.
    if (c.parsed.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->to_string(), c.parsed);
    }
  }
}

}  // namespace
}  // namespace ostrel::netif
