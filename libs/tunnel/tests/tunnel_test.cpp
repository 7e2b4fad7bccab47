// Tunnel packets between a client and a gateway built from the same session keys.

#include "ostrel/tunnel/tunnel.hpp"

#include <gtest/gtest.h>

#include "ostrel/crypto/kdf.hpp"

namespace ostrel::tunnel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixed keys, so every run derives the same chains: master secret bytes 0xa0 upward, transcript
// hash bytes 0 upward.
handshake::SessionKeys session_keys() {
  handshake::SessionKeys keys;
  std::array<std::uint8_t, 32> master;
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<std::uint8_t>(0xa0 + i);
  keys.master_secret = Secret32(master);
  for (std::size_t i = 0; i < keys.transcript_hash.size(); ++i) keys.transcript_hash[i] = static_cast<std::uint8_t>(i);
  return keys;
}

// Both tunnels read one set of keys with opposite sides, so each sending chain is the peer's
// receiving chain. keys is declared first so it is built before the tunnels read it. Only the
// gateway's rekey threshold can be set, so rekey tests seal on the gateway and open on the client.
struct Pair {
  handshake::SessionKeys keys = session_keys();
  Tunnel client;
  Tunnel gateway;
  explicit Pair(std::uint64_t gateway_rekey_after = kRekeyAfterPackets)
      : client(keys, Side::Client, kRekeyAfterPackets), gateway(keys, Side::Gateway, gateway_rekey_after) {}
};

// Reduces a result to one comparable string: "opened" on success, otherwise the error's full
// display text with its kind prefix.
std::string open_error(Tunnel& t, const Bytes& packet) {
  auto r = t.open(packet);
  return r.ok() ? "opened" : r.error().to_string();
}

const std::string kBadTag = "authentication failed: AES-GCM tag verification failed";

TEST(Tunnel, FirstKeepaliveIsThirtyBytesUnderTheGenerationZeroKey) {
  Pair p;
  const Bytes packet = p.client.sender().seal(PacketKind::Keepalive, {});
  ASSERT_EQ(packet.size(), 30u);
  const Bytes header(packet.begin(), packet.begin() + 14);
  // Version 1, kind Keepalive (1), generation 0, counter 0; an empty plaintext leaves 14 header
  // bytes plus the 16-byte tag.
  EXPECT_EQ(header, (Bytes{0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The tag is AES-256-GCM under ratchet_traffic_key(initial_chain(master, H1, "c2g")), with
  // the header as associated data and its last 12 bytes as nonce.
  const Secret32 chain = kdf::initial_chain(p.keys.master_secret, p.keys.transcript_hash, kdf::label("c2g"));
  const Secret32 key = kdf::ratchet_traffic_key(chain);
  const aead::Aead256 cipher(key.bytes());
  // The nonce is header bytes 2 to 13, all zero here. With an empty plaintext the sealed output is
  // only the tag, so it must equal bytes 14 to 29.
  const std::array<std::uint8_t, 12> nonce{};
  auto expected_tag = cipher.seal(nonce, header, {});
  ASSERT_TRUE(expected_tag.ok());
  EXPECT_EQ(Bytes(packet.begin() + 14, packet.end()), *expected_tag);

  auto opened = p.gateway.open(packet);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(opened->kind, PacketKind::Keepalive);
  EXPECT_TRUE(opened->plaintext.empty());
}

TEST(Tunnel, EachSideOpensOnlyWhatThePeerSealed) {
  Pair p;
  const Bytes config = {'c', 'o', 'n', 'f', 'i', 'g'};
  const Bytes control = p.gateway.sender().seal(PacketKind::Control, config);
  // 36 bytes: 30 of header and tag plus six of plaintext.
  ASSERT_EQ(control.size(), 30u + config.size());
  auto opened = p.client.open(control);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->kind, PacketKind::Control);
  EXPECT_EQ(opened->plaintext, config);

  // The directions use different keys: a side cannot open its own packets.
  const Bytes own = p.client.sender().seal(PacketKind::Data, config);
  // The client's receiver holds the other direction's key, so its own packet passes every header
  // check and fails only at the tag.
  EXPECT_EQ(open_error(p.client, own), kBadTag);
  EXPECT_EQ(open_error(p.gateway, own), "opened");
}

TEST(Tunnel, MalformedPacketsAreRefusedInCheckOrder) {
  Pair p;
  Bytes good = p.gateway.sender().seal(PacketKind::Control, Bytes{1, 2, 3});
  const auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Generation sits in bytes 2 to 5 and is 0 in good, so byte 4 set to 0x10 gives 4096, and byte 5
  // set to 1 as well gives 4097.
  Bytes gen4097 = with(4, 0x10);
  gen4097[5] = 0x01;
  struct Case {
    const char* what;
    Bytes packet;
    std::string expected;
  };
  // 4096 ahead is within the limit, so the chain is advanced 4096 times aside and the tag then
  // fails. The counter is associated data too, so changing its last byte breaks the tag.
  const Case cases[] = {
      {"29 bytes", Bytes(good.begin(), good.begin() + 29), "tunnel error: packet too short"},
      {"empty", {}, "tunnel error: packet too short"},
      {"version 2 and kind 9", with(0, 2), "tunnel error: unsupported wire version"},
      {"kind 3", with(1, 3), "tunnel error: unknown packet kind"},
      {"kind 255", with(1, 255), "tunnel error: unknown packet kind"},
      {"generation 4097 ahead", gen4097, "tunnel error: rekey generation gap too large"},
      {"generation 4096 ahead", with(4, 0x10), kBadTag},
      {"counter changed", with(13, 1), kBadTag},
      {"tag changed", with(good.size() - 1, good.back() ^ 1), kBadTag},
  };
  // Version and kind are both wrong; version is checked first, so its message wins.
  Bytes v2k9 = with(0, 2);
  v2k9[1] = 9;
  EXPECT_EQ(open_error(p.client, v2k9), "tunnel error: unsupported wire version");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_error(p.client, c.packet), c.expected);
  }
  // None of that moved the receiver: the genuine packet still opens.
  EXPECT_EQ(open_error(p.client, good), "opened");
}

TEST(Tunnel, AlteringAnyByteFailsAndLeavesTheReceiverAsItWas) {
  // A rekey threshold of 1 puts every gateway packet in its own generation, each at counter 0.
  Pair p(/*gateway_rekey_after=*/1);
  const Bytes first = p.gateway.sender().seal(PacketKind::Control, Bytes(40, 0x5a));
  ASSERT_EQ(open_error(p.client, first), "opened");
  const Bytes packet = p.gateway.sender().seal(PacketKind::Data, Bytes(40, 0x5a));  // generation 1
  ASSERT_EQ(read_generation(packet), 1u);
  // The packet is 70 bytes: 14 header, 40 ciphertext, 16 tag. Flipping the low or high bit of any
  // byte fails some check, and none may move the receiver off generation 0 or highest 0.
  for (std::size_t i = 0; i < packet.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x80}) {
      Bytes forged = packet;
      forged[i] ^= flip;
      EXPECT_NE(open_error(p.client, forged), "opened") << "byte " << i;
      ASSERT_EQ(p.client.receiver().generation(), 0u) << "byte " << i;
      ASSERT_EQ(p.client.receiver().window().highest(), 0u);
    }
  }
  EXPECT_EQ(open_error(p.client, packet), "opened");
  EXPECT_EQ(p.client.receiver().generation(), 1u);
}

TEST(Tunnel, ReplaysAndOlderGenerationsAreRefused) {
  Pair p(/*gateway_rekey_after=*/3);
  std::vector<Bytes> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(p.gateway.sender().seal(PacketKind::Data, Bytes{static_cast<std::uint8_t>(i)}));
  // sent[0..2]: generation 0, counters 0..2; sent[3]: generation 1, counter 0.
  EXPECT_EQ(open_error(p.client, sent[1]), "opened");
  // Counter 0 is one behind highest 1 and unseen.
  EXPECT_EQ(open_error(p.client, sent[0]), "opened");    // late but inside the window
  EXPECT_EQ(open_error(p.client, sent[1]), "replay detected (counter 1)");
  EXPECT_EQ(open_error(p.client, sent[3]), "opened");    // new generation: empty window, counter 0 again
  // sent[2] is generation 0, older than the adopted 1, so it is refused before the tag with the
  // fixed Replay 0, not its counter 2.
  EXPECT_EQ(open_error(p.client, sent[2]), "replay detected (counter 0)");  // older generation
  EXPECT_EQ(open_error(p.client, sent[3]), "replay detected (counter 0)");  // a true replay in generation 1
}

TEST(Tunnel, SenderRekeysAfterExactlyRekeyAfterPackets) {
  Pair p(/*gateway_rekey_after=*/3);
  // Seal rekeys first once the counter has reached 3, so the fourth packet is generation 1 counter
  // 0, and ten seals cross three rekeys.
  const std::pair<std::uint32_t, std::uint64_t> expected[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1},
                                                              {1, 2}, {2, 0}, {2, 1}, {2, 2}, {3, 0}};
  for (const auto& [gen, ctr] : expected) {
    const Bytes packet = p.gateway.sender().seal(PacketKind::Data, Bytes{7});
    EXPECT_EQ(read_generation(packet), gen);
    EXPECT_EQ(read_counter(packet), ctr);
    ASSERT_EQ(open_error(p.client, packet), "opened");  // the peer follows every rekey
    EXPECT_EQ(p.client.receiver().generation(), gen);
  }
}

TEST(Tunnel, ClientRekeysAfterTwoToTheTwentyPackets) {
  Pair p;
  Sender& s = p.client.sender();
  Bytes last;
  // Counters 0 to 2^20 - 1 all stay in generation 0; the next seal finds the counter at the
  // threshold and rekeys.
  for (std::uint64_t i = 0; i < kRekeyAfterPackets; ++i) last = s.seal(PacketKind::Keepalive, {});
  EXPECT_EQ(read_generation(last), 0u);
  EXPECT_EQ(read_counter(last), kRekeyAfterPackets - 1);
  const Bytes next = s.seal(PacketKind::Keepalive, {});
  EXPECT_EQ(read_generation(next), 1u);
  EXPECT_EQ(read_counter(next), 0u);
  // The gateway opened none of the generation 0 packets, so generation 1 is one step ahead of its
  // receiver and is derived and adopted.
  EXPECT_EQ(open_error(p.gateway, next), "opened");
}

TEST(Tunnel, GenerationGapOf4096IsFollowedAnd4097Refused) {
  Pair p(/*gateway_rekey_after=*/1);  // every packet is a new generation
  std::vector<Bytes> sent;
  // 4098 packets: generations 0 through 4097, each at counter 0.
  for (std::uint32_t g = 0; g <= kMaxGenerationGap + 1; ++g) sent.push_back(p.gateway.sender().seal(PacketKind::Data, {}));
  ASSERT_EQ(read_generation(sent.back()), kMaxGenerationGap + 1);

  // 4097 ahead of generation 0 is refused before any derivation.
  EXPECT_EQ(open_error(p.client, sent[kMaxGenerationGap + 1]), "tunnel error: rekey generation gap too large");
  EXPECT_EQ(p.client.receiver().generation(), 0u);
  EXPECT_EQ(open_error(p.client, sent[kMaxGenerationGap]), "opened");
  EXPECT_EQ(p.client.receiver().generation(), kMaxGenerationGap);
  // Once generation 4096 is adopted, 4097 is a single step.
  EXPECT_EQ(open_error(p.client, sent[kMaxGenerationGap + 1]), "opened");
}

TEST(Tunnel, ForgedLaterGenerationDoesNotMoveTheReceiver) {
  Pair p(/*gateway_rekey_after=*/1);
  std::vector<Bytes> sent;
  for (int i = 0; i < 6; ++i) sent.push_back(p.gateway.sender().seal(PacketKind::Data, Bytes{9, 9}));
  ASSERT_EQ(open_error(p.client, sent[0]), "opened");

  // Anyone can write a header naming the furthest generation the receiver would follow.
  Bytes forged(kMinPacketLen + 2, 0x42);
  // 32 bytes: a valid header naming generation 4096, then filler as two bytes of ciphertext and
  // the tag. It passes every header check and costs the full derivation before the tag fails.
  const Header h = make_header(PacketKind::Data, kMaxGenerationGap, 0);
  std::copy(h.begin(), h.end(), forged.begin());
  EXPECT_EQ(open_error(p.client, forged), kBadTag);
  // A genuine later packet with a damaged tag fails the same way.
  Bytes damaged = sent[5];
  // Inverts the last tag byte of generation 5's genuine packet.
  damaged.back() ^= 0xff;
  EXPECT_EQ(open_error(p.client, damaged), kBadTag);

  // The receiver is exactly where it was: generation 0, window holding counter 0 only.
  EXPECT_EQ(p.client.receiver().generation(), 0u);
  EXPECT_TRUE(p.client.receiver().window().initialized());
  EXPECT_EQ(p.client.receiver().window().highest(), 0u);
  // Bitmap 1: only counter highest - 0, that is 0, was accepted.
  EXPECT_EQ(p.client.receiver().window().bitmap(), 1u);
  // Counter 0 of generation 0 is still a replay, so the failed opens kept the window.
  EXPECT_EQ(open_error(p.client, sent[0]), "replay detected (counter 0)");

  // Genuine traffic still gets through and is followed as before.
  EXPECT_EQ(open_error(p.client, sent[3]), "opened");
  EXPECT_EQ(p.client.receiver().generation(), 3u);
  EXPECT_EQ(open_error(p.client, sent[5]), "opened");
  EXPECT_EQ(p.client.receiver().generation(), 5u);
}

}  // namespace
}  // namespace ostrel::tunnel
