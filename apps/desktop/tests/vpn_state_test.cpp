// The JSON contract of the command surface, and the controller's request checks.

#include <gtest/gtest.h>

#include "ostrel/common/hex.hpp"
#include "ostrel/desktop/controller.hpp"
#include "ostrel/desktop/vpn.hpp"

namespace ostrel::vpn {
namespace {

using nlohmann::json;

// The default state is ULTRA, disconnected, with kill switch and DNS protection on and a full
// tunnel. Unset optional values are written as null, while dns_servers is an empty array, not
// null.
TEST(VpnStateJson, InitialRecordHasAllFourteenKeysInOrderWithNulls) {
  EXPECT_EQ(to_json(VpnState{}).dump(),
            R"({"phase":"disconnected","profile":"ULTRA","toggles":{"kill_switch":true,"dns_protection":true,)"
            R"("split_tunnel":{"kind":"full"},"auto_connect":false},"gateway":null,"assigned_ip":null,)"
            R"("gateway_ip":null,"dns_servers":[],"mtu":null,"crypto":null,"uptime_secs":0,"rekeys":0,)"
            R"("keepalives":0,"error":null,"system_tunnel_active":false})");
}

TEST(VpnStateJson, ConnectedRecordWritesEveryValueInOrder) {
  VpnState s;
  s.phase = Phase::Connected;
  s.profile = VpnProfile::STRONG;
  // Split tunnel CIDRs are written back exactly as stored. to_json does not check that "not a
  // cidr" is a CIDR.
  s.toggles.split_tunnel = {SplitTunnel::Kind::Exclude, {"10.0.0.0/8", "not a cidr"}};
  s.gateway = "127.0.0.1:51820";
  s.assigned_ip = "10.77.0.2";
  s.gateway_ip = "10.77.0.1";
  s.dns_servers = {"10.77.0.1"};
  s.mtu = 1420;
  // TunnelCrypto's positional fields appear in the JSON in the same order: kem, sig, aead, mode,
  // post_quantum, gateway_identity.
  s.crypto = TunnelCrypto{"ML-KEM-768 + X25519 (hybrid)", "ML-DSA-65", "AES-256-GCM", "Hybrid", true, "ab01"};
  s.uptime_secs = 60;
  s.rekeys = 1;
  s.keepalives = 5;
  EXPECT_EQ(to_json(s).dump(),
            R"j({"phase":"connected","profile":"STRONG","toggles":{"kill_switch":true,"dns_protection":true,)j"
            R"j("split_tunnel":{"kind":"exclude","cidrs":["10.0.0.0/8","not a cidr"]},"auto_connect":false},)j"
            R"j("gateway":"127.0.0.1:51820","assigned_ip":"10.77.0.2","gateway_ip":"10.77.0.1",)j"
            R"j("dns_servers":["10.77.0.1"],"mtu":1420,"crypto":{"kem":"ML-KEM-768 + X25519 (hybrid)",)j"
            R"j("sig":"ML-DSA-65","aead":"AES-256-GCM","mode":"Hybrid","post_quantum":true,)j"
            R"j("gateway_identity":"ab01"},"uptime_secs":60,"rekeys":1,"keepalives":5,"error":null,)j"
            R"j("system_tunnel_active":false})j");
}

// Decoding ignores member order and the unknown "extra" member. CIDR text such as " x " is kept
// untrimmed.
TEST(TogglesJson, DecodesInAnyOrderAndWritesKindFirst) {
  auto t = toggles_from_json(json::parse(
      R"({"auto_connect":true,"split_tunnel":{"cidrs":["192.168.0.0/16"," x "],"kind":"include"},)"
      R"("dns_protection":false,"kill_switch":false,"extra":1})"));
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(to_json(t.value()).dump(),
            R"({"kill_switch":false,"dns_protection":false,"split_tunnel":{"kind":"include",)"
            R"("cidrs":["192.168.0.0/16"," x "]},"auto_connect":true})");
}

TEST(TogglesJson, DecodingErrorsNameTheProblem) {
  const json full = json::parse(R"({"kill_switch":true,"dns_protection":true,"split_tunnel":{"kind":"full"},)"
                                R"("auto_connect":false})");
  struct Case {
    std::string drop_or_patch;  // member to remove, or "key=json" to replace
    std::string error;
  } cases[] = {
      {"kill_switch", "missing field `kill_switch`"},
      {"dns_protection", "missing field `dns_protection`"},
      {"split_tunnel", "missing field `split_tunnel`"},
      {"auto_connect", "missing field `auto_connect`"},
      {R"(kill_switch="yes")", "invalid type: string \"yes\", expected a boolean"},
      {R"(split_tunnel={"kind":"partial"})", "unknown variant `partial`, expected one of `full`, `include`, `exclude`"},
      {R"(split_tunnel={"kind":"include"})", "missing field `cidrs`"},
      {R"(split_tunnel={"cidrs":[]})", "missing field `kind`"},
      {R"(split_tunnel={"kind":"exclude","cidrs":[1]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    json j = full;
    // The text is split at the first '=': the left part names the member and the right part is
    // parsed as its new JSON value. Without '=', the member is removed instead.
    const auto eq = c.drop_or_patch.find('=');
    if (eq == std::string::npos) j.erase(c.drop_or_patch);
    else j[c.drop_or_patch.substr(0, eq)] = json::parse(c.drop_or_patch.substr(eq + 1));
    auto t = toggles_from_json(j);
    ASSERT_FALSE(t) << c.drop_or_patch;
    EXPECT_EQ(t.error(), c.error);
  }
}

TEST(ConnectRequestJson, DefaultsAndErrors) {
  // Only gateway and profile are required. mode defaults to Hybrid, toggles to Toggles{}, and
  // gateway_id stays absent.
  auto minimal = connect_request_from_json(json::parse(R"({"profile":"BASE","gateway":"10.0.0.1:51820"})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->mode, VpnMode::Hybrid);
  EXPECT_EQ(minimal->toggles, Toggles{});
  EXPECT_FALSE(minimal->gateway_id);

  // A JSON null for an optional member counts as absent, so mode still falls back to Hybrid.
  auto nulls = connect_request_from_json(
      json::parse(R"({"gateway":"10.0.0.1:1","profile":"STRONG","mode":null,"gateway_id":null,"toggles":null})"));
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_EQ(nulls->mode, VpnMode::Hybrid);

  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {R"({"profile":"BASE"})", "missing field `gateway`"},
      {R"({"gateway":"1.2.3.4:5"})", "missing field `profile`"},
      {R"({"gateway":"1.2.3.4:5","profile":"strong"})", "unknown variant `strong`, expected one of `BASE`, `STRONG`, `ULTRA`"},
      {R"({"gateway":"1.2.3.4:5","profile":"BASE","mode":"quantum"})",
       "unknown variant `quantum`, expected one of `classical`, `hybrid`, `pq`"},
      {R"({"gateway":5,"profile":"BASE"})", "invalid type: integer `5`, expected a string"},
      {R"({"gateway":"1.2.3.4:5","profile":"BASE","toggles":{}})", "missing field `kill_switch`"},
  };
  // Profile names must be upper case and modes lower case. A toggles object is decoded by the same
  // rules as toggles_from_json, so {} reports the first missing toggle field.
  for (const auto& c : cases) {
    auto r = connect_request_from_json(json::parse(c.input));
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(KemLabel, NamesTheKeyExchangeOfEveryProfileAndMode) {
  // The KEM size follows the profile: BASE 512, STRONG 768, ULTRA 1024. Hybrid appends " + X25519
  // (hybrid)", Pq names ML-KEM alone, and Classical is X25519 for every profile.
  EXPECT_EQ(kem_label(VpnProfile::BASE, VpnMode::Hybrid), "ML-KEM-512 + X25519 (hybrid)");
  EXPECT_EQ(kem_label(VpnProfile::STRONG, VpnMode::Hybrid), "ML-KEM-768 + X25519 (hybrid)");
  EXPECT_EQ(kem_label(VpnProfile::ULTRA, VpnMode::Pq), "ML-KEM-1024");
  EXPECT_EQ(kem_label(VpnProfile::BASE, VpnMode::Pq), "ML-KEM-512");
  for (auto p : kAllProfiles) EXPECT_EQ(kem_label(p, VpnMode::Classical), "X25519");
}

TEST(SocketAddress, AcceptsOnlyIpLiteralsWithAPort) {
  const struct {
    const char* text;
    const char* parsed;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1:51820", "127.0.0.1:51820"},
      {"[::1]:443", "[::1]:443"},
      {"[2001:db8::1]:1", "[2001:db8::1]:1"},
      {"[::ffff:10.0.0.1]:9", "[::ffff:10.0.0.1]:9"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"vpn.example.com:51820", nullptr},
      {"localhost:51820", nullptr},
      {" 127.0.0.1:51820", nullptr},
      {"127.0.0.1:51820 ", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1:+80", nullptr},
      {"256.0.0.1:80", nullptr},
      {"127.0.0.01:80", nullptr},
      {"1.2.3:80", nullptr},
      {"::1:80", nullptr},
      {"[::1]", nullptr},
      {"[fe80::1%eth0]:80", nullptr},
      {"", nullptr},
  };
  // Only numeric IP literals with a port are accepted, and IPv6 must be bracketed. Host names,
  // blanks, ports outside 0–65535, port signs, short or zero-padded IPv4 and zone ids are refused.
  // Every refusal gives the same text.
  for (const auto& c : cases) {
    auto r = parse_socket_address(c.text);
    if (!c.parsed) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), "invalid socket address syntax");
      continue;
    }
    ASSERT_TRUE(r) << c.text;
    const auto& ep = r.value();
    // IPv6 addresses are rebracketed so that the rebuilt text can be compared with the input form.
    const std::string host = ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
    EXPECT_EQ(host + ":" + std::to_string(ep.port()), c.parsed);
  }
}

TEST(GatewayAddress, TakesLiteralsAsTheyAreAndValidHostNamesForLookup) {
  const std::string long_label(63, 'a');
  // 63 × 3 + 61 plus three dots gives 253 characters. With one more "b" the name is 254 characters
  // and is refused, just as a 64-character label is.
  const std::string name_253 = long_label + "." + long_label + "." + long_label + "." + std::string(61, 'b');
  const struct {
    std::string text;
    std::string literal;  // an address literal, as written back
    std::string host;     // a host name kept for lookup; both empty: refused
  } cases[] = {
      // Literals: no lookup, exactly as before.
      {"127.0.0.1:51820", "127.0.0.1:51820", ""},
      {"[::1]:443", "[::1]:443", ""},
      {"[2001:db8::1]:0", "[2001:db8::1]:0", ""},
      // Host names (RFC 1123 labels).
      {"localhost:51820", "", "localhost"},
      {"vpn.example.org:51820", "", "vpn.example.org"},
      {"VPN-1.Example.ORG:1", "", "VPN-1.Example.ORG"},
      {"1vpn.example:65535", "", "1vpn.example"},
      {"a:80", "", "a"},
      {"gw.123.example:80", "", "gw.123.example"},
      {long_label + ".example:80", "", long_label + ".example"},
      {name_253 + ":80", "", name_253},
      // Refused with the usual text.
      {"abc", "", ""},
      {"vpn.example.org", "", ""},
      {"vpn.example.org:", "", ""},
      {"vpn.example.org:65536", "", ""},
      {"vpn.example.org:+80", "", ""},
      {" vpn.example.org:80", "", ""},
      {"vpn.example.org :80", "", ""},
      {"vpn.example.org.:80", "", ""},
      {".example.org:80", "", ""},
      {"vpn..example.org:80", "", ""},
      {"-vpn.example.org:80", "", ""},
      {"vpn-.example.org:80", "", ""},
      {"vpn_1.example.org:80", "", ""},
      {"vpn.exämple.org:80", "", ""},
      {"[vpn.example.org]:80", "", ""},
      {"vpn.example.org:80:80", "", ""},
      {std::string(64, 'a') + ".example:80", "", ""},
      {name_253 + "b:80", "", ""},  // 254 characters
      // Numbers that are not valid literals do not become names either.
      {"256.0.0.1:80", "", ""},
      {"127.0.0.01:80", "", ""},
      {"1.2.3:80", "", ""},
      {"1.2.3.4.5:80", "", ""},
      {"51820:80", "", ""},
      {"0x7f000001:80", "", ""},
      {"1.0x1:80", "", ""},
      {":80", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A literal is tried first. A text that is not a literal becomes a host name only if every
    // label is 1–63 ASCII letters, digits or inner hyphens. Names keep their case. Trailing dots,
    // empty labels, underscores and non-ASCII are refused, and so are the numeric-looking forms at
    // the end of the cases.
    auto r = parse_gateway_address(c.text);
    if (c.literal.empty() && c.host.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "invalid socket address syntax");
      continue;
    }
    ASSERT_TRUE(r);
    if (!c.literal.empty()) {
      // The result is a variant holding either a UDP endpoint for literals or a client::HostPort
      // for names awaiting lookup.
      const auto* ep = std::get_if<asio::ip::udp::endpoint>(&r.value());
      ASSERT_TRUE(ep);
      const auto& a = ep->address();
      EXPECT_EQ((a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(ep->port()),
                c.literal);
    } else {
      const auto* name = std::get_if<client::HostPort>(&r.value());
      ASSERT_TRUE(name);
      EXPECT_EQ(name->host, c.host);
      // The port is checked against the digits after the last colon in the input.
      EXPECT_EQ(std::to_string(name->port), c.text.substr(c.text.rfind(':') + 1));
    }
  }
}

TEST(GatewayPin, BlanksMeanNoPinAndBadHexIsNamed) {
  // No text, or text made only of blanks including Unicode spaces such as U+00A0 and U+3000, means
  // no pin and is not an error.
  auto none = parse_pin(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u3000 "}) {
    auto r = parse_pin(std::string(blank));
    ASSERT_TRUE(r) << blank;
    EXPECT_FALSE(r.value());
  }
  // An em space is trimmed too, and hex digits may be mixed case. Six digits give a Key pin of
  // three bytes.
  auto ok = parse_pin(std::string(" \u2003AbCd01\n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value()->kind(), handshake::GatewayPin::Kind::Key);
  EXPECT_EQ(ok.value()->bytes(), (std::vector<std::uint8_t>{0xab, 0xcd, 0x01}));

  // Blanks around a fingerprint go too, with or without its prefix.
  const std::string fp = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // 64 hex digits, with or without the "sha256:" prefix, give a Fingerprint pin, stored as bytes
  // and encoded back in lower case.
  for (const std::string& text : {"\t" + fp + " ", "\u00a0sha256:" + fp + "\n"}) {
    auto r = parse_pin(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r.value()->kind(), handshake::GatewayPin::Kind::Fingerprint);
    EXPECT_EQ(hex::encode(r.value()->bytes()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }

  const std::string expected = " (a gateway key pin is either the full key in hex or its 64-digit SHA-256 fingerprint)";
  const struct {
    const char* pin;
    std::string error;
  } bad[] = {
      {"abc", "invalid gateway id pin: Odd number of digits" + expected},
      {"zz", "invalid gateway id pin: Invalid character 'z' at position 0" + expected},
      {"  00g1", "invalid gateway id pin: Invalid character 'g' at position 2" + expected},
      {" sha256:00", "invalid gateway id pin: expected 64 hex digits after 'sha256:', got 2" + expected},
  };
  // Error positions count from the trimmed text. In "  00g1" the 'g' is at index 2 of "00g1", not
  // index 4. After "sha256:" exactly 64 digits are required, and the error reports how many were
  // found.
  for (const auto& c : bad) {
    auto r = parse_pin(std::string(c.pin));
    ASSERT_FALSE(r) << c.pin;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::vpn
