// The handshake end to end between the client steps and the gateway steps, with real ML-KEM,
// ML-DSA and X25519, and each refusal reached in its order.

#include <gtest/gtest.h>

#include <functional>

#include "ostrel/crypto/aead.hpp"
#include "ostrel/crypto/confirmation.hpp"
#include "ostrel/crypto/kem.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/handshake/client.hpp"
#include "ostrel/handshake/gateway.hpp"
#include "ostrel/tunnel/tunnel.hpp"

namespace ostrel::handshake {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies a secret's bytes so keys can be compared with EXPECT_EQ.
Bytes bytes_of(const Secret32& s) { return Bytes(s.bytes().begin(), s.bytes().end()); }

// Identities are the slow part; one per profile serves every test.
const Identity& client_identity(Profile p) {
  // Indexed by the profile's enum value, so the array must list identities in the enum's order.
  static const Identity ids[] = {Identity::generate(Profile::BASE), Identity::generate(Profile::STRONG),
                                 Identity::generate(Profile::ULTRA)};
  return ids[static_cast<int>(p)];
}
// Kept apart from the client identities so each side signs with its own key.
const Identity& gateway_identity(Profile p) {
  static const Identity ids[] = {Identity::generate(Profile::BASE), Identity::generate(Profile::STRONG),
                                 Identity::generate(Profile::ULTRA)};
  return ids[static_cast<int>(p)];
}

struct Started {
  ClientStart client;
  GatewayReply gateway;
};

// Runs the first two steps on real messages: client_start, then gateway_respond on the client's
// hello. The optional pin goes to the client only.
Started start(Profile p, KeyExchangeMode m, std::optional<GatewayPin> pin = std::nullopt) {
  auto c = client_start(client_identity(p), p, m, std::move(pin));
  EXPECT_TRUE(c.ok());
  auto g = gateway_respond(gateway_identity(p), c->hello);
  EXPECT_TRUE(g.ok()) << g.error().to_string();
  return Started{std::move(*c), std::move(*g)};
}

// Runs the client's second step on a reply and returns its error text, or "accepted" on success,
// for exact comparison.
std::string client_error(ClientHandshake hs, const Bytes& reply) {
  auto r = std::move(hs).process_server_hello(reply);
  return r.ok() ? "accepted" : r.error().to_string();
}

// A gateway that signs whatever core it is given, to reach the checks after the signature.
Bytes signed_reply(const Bytes& hello, const ServerHelloCore& core, const Identity& signer) {
  kdf::Transcript t(kdf::label(kdf::kHandshakeLabel));
  t.absorb(kdf::label(kdf::kRecordClientHello), hello);
  t.absorb(kdf::label(kdf::kRecordServerCore), core.to_bytes());
  const kdf::Hash h1 = t.hash();
  auto signature = sig::sign(signer.profile, signer.secret.bytes(), h1);
  EXPECT_TRUE(signature.ok());
  return ServerHello{core, *signature}.to_bytes();
}

// Only used on replies that decode.
ServerHello decode(const Bytes& reply) { return *ServerHello::from_bytes(reply); }

struct Combination {
  Profile profile;
  KeyExchangeMode mode;
};

std::vector<Combination> all_combinations() {
  std::vector<Combination> out;
  for (Profile p : kAllProfiles)
    for (KeyExchangeMode m : kAllModes) out.push_back({p, m});
  return out;
}

class FullHandshake : public ::testing::TestWithParam<Combination> {};

TEST_P(FullHandshake, BothSidesDeriveTheSameKeysAndTheTunnelCarriesTraffic) {
  const auto [p, m] = GetParam();
  Started s = start(p, m);
  const std::size_t kem_len = uses_mlkem(m) ? kem::encapsulation_key_len(p) : 0;
  // 95 is the hello's fixed part: version 2, profile list with its 8-byte length prefix and three
  // bytes 11, profile and mode 2, nonce 32, X25519 key 32, and the 8-byte prefixes of the KEM and
  // identity keys 16.
  EXPECT_EQ(s.client.hello.size(), 95 + kem_len + sig::verifying_key_len(p));
  const std::size_t ct_len = uses_mlkem(m) ? kem::ciphertext_len(p) : 0;
  // 91 is the reply's fixed part: version 2, profile 1, nonce 32, X25519 key 32, and three 8-byte
  // length prefixes for ciphertext, gateway key and signature, 24.
  EXPECT_EQ(s.gateway.server_hello.size(), 91 + ct_len + sig::verifying_key_len(p) + sig::signature_len(p));

  auto outcome = std::move(s.client.handshake).process_server_hello(s.gateway.server_hello);
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  // 65 is two 8-byte length prefixes plus the 49-byte key confirmation checked just below.
  EXPECT_EQ(outcome->finished.size(), 65 + sig::signature_len(p));
  const auto finished = ClientFinished::from_bytes(outcome->finished);
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->key_confirmation.size(), 49u);

  // Success here means the client's signature over h2 and the key confirmation both passed.
  auto session = std::move(s.gateway.handshake).process_client_finished(outcome->finished);
  ASSERT_TRUE(session.ok()) << session.error().to_string();
  const SessionKeys& ck = outcome->keys;
  const SessionKeys& gk = session->keys;
  EXPECT_EQ(bytes_of(ck.c2g_key), bytes_of(gk.c2g_key));
  EXPECT_EQ(bytes_of(ck.g2c_key), bytes_of(gk.g2c_key));
  EXPECT_EQ(bytes_of(ck.master_secret), bytes_of(gk.master_secret));
  // The two directions must not share a key even though both come from one master secret.
  EXPECT_NE(bytes_of(ck.c2g_key), bytes_of(ck.g2c_key));
  EXPECT_EQ(ck.transcript_hash, gk.transcript_hash);
  EXPECT_EQ(ck.gateway_identity_key, gateway_identity(p).public_key);
  EXPECT_EQ(session->client_identity_key, client_identity(p).public_key);
  EXPECT_EQ(ck.profile, p);
  EXPECT_EQ(ck.mode, m);
  EXPECT_EQ(gk.profile, p);
  EXPECT_EQ(gk.mode, m);

  // Each side builds a tunnel from its own keys; a packet sealed by one side opens at the other
  // only if the directional keys line up, checked both ways.
  tunnel::Tunnel client(ck, tunnel::Side::Client, tunnel::kRekeyAfterPackets);
  tunnel::Tunnel gateway(gk, tunnel::Side::Gateway, tunnel::kRekeyAfterPackets);
  auto opened = client.open(gateway.sender().seal(tunnel::PacketKind::Control, Bytes{1, 2, 3}));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->plaintext, (Bytes{1, 2, 3}));
  EXPECT_TRUE(gateway.open(client.sender().seal(tunnel::PacketKind::Keepalive, {})).ok());
}

INSTANTIATE_TEST_SUITE_P(EveryProfileAndMode, FullHandshake, ::testing::ValuesIn(all_combinations()),
                         [](const auto& info) {
                           // Case names join the profile's JSON name and the mode name.
                           return std::string(json_name(info.param.profile)) + "_" +
                                  std::string(mode_name(info.param.mode));
                         });

TEST(ClientHandshake, RepeatedHandshakesWithTheSameIdentitiesGiveFreshKeys) {
  Started a = start(Profile::BASE, KeyExchangeMode::Hybrid);
  Started b = start(Profile::BASE, KeyExchangeMode::Hybrid);
  auto ka = std::move(a.client.handshake).process_server_hello(a.gateway.server_hello);
  auto kb = std::move(b.client.handshake).process_server_hello(b.gateway.server_hello);
  ASSERT_TRUE(ka.ok() && kb.ok());
  // Fresh randomness in each hello and reply gives different hellos, master secrets and
  // confirmations with identical identities.
  EXPECT_NE(a.client.hello, b.client.hello);
  EXPECT_NE(bytes_of(ka->keys.master_secret), bytes_of(kb->keys.master_secret));
  EXPECT_NE(ClientFinished::from_bytes(ka->finished)->key_confirmation,
            ClientFinished::from_bytes(kb->finished)->key_confirmation);
}

TEST(ClientHandshake, IdentityOfAnotherProfileIsRefusedAtStart) {
  auto r = client_start(client_identity(Profile::BASE), Profile::STRONG, KeyExchangeMode::Hybrid, std::nullopt);
  ASSERT_FALSE(r.ok());
  // client_start compares the identity's profile with the requested one before building anything.
  EXPECT_EQ(r.error().to_string(), "handshake failed: client identity profile does not match requested profile");
}

TEST(ClientHandshake, HelloCarriesWhatTheModeAsksFor) {
  auto classical = client_start(client_identity(Profile::ULTRA), Profile::ULTRA, KeyExchangeMode::Classical, {});
  auto pq = client_start(client_identity(Profile::STRONG), Profile::STRONG, KeyExchangeMode::PostQuantum, {});
  ASSERT_TRUE(classical.ok() && pq.ok());
  // 2687 = 95 fixed bytes, no KEM key, and a 2592-byte ULTRA identity key.
  EXPECT_EQ(classical->hello.size(), 2687u);
  const auto ch = ClientHello::from_bytes(classical->hello);
  EXPECT_TRUE(ch->kem_public_key.empty());
  EXPECT_NE(ch->x25519_public_key, Bytes32{});
  // The client advertises profile bytes 1, 3 and 5 whatever profile it requests.
  EXPECT_EQ(ch->supported_profiles, (Bytes{1, 3, 5}));
  const auto ph = ClientHello::from_bytes(pq->hello);
  EXPECT_EQ(ph->kem_public_key.size(), 1184u);
  EXPECT_EQ(ph->x25519_public_key, Bytes32{});
  // STRONG is profile byte 3 and post-quantum mode is byte 2; 1184 above is the STRONG KEM key
  // length.
  EXPECT_EQ(ph->profile, 3);
  EXPECT_EQ(ph->mode, 2);
}

TEST(ClientHandshake, RefusalsComeInTheirDocumentedOrder) {
  const Profile p = Profile::BASE;
  // Decodes the gateway's real reply, applies one change and re-encodes it without re-signing, so
  // a change to any core field also breaks the signature.
  const auto reply_with = [&](Started& s, auto&& change) {
    ServerHello r = decode(s.gateway.server_hello);
    change(r);
    return r.to_bytes();
  };
  const Bytes other_key = gateway_identity(Profile::STRONG).public_key;
  Bytes near_pin = gateway_identity(p).public_key;
  // Flipping one bit of byte 100 gives a key of the right length that differs from the gateway's.
  near_pin[100] ^= 1;
  // The fingerprint of a key that differs in one byte from the gateway's.
  const GatewayPin near_fingerprint = GatewayPin::fingerprint(key_fingerprint(near_pin));

  struct Case {
    const char* what;
    std::optional<GatewayPin> pin;
    std::function<void(ServerHello&)> change;
    std::string expected;
  };
  // Each case also carries a fault a later check would catch, which shows the earlier check wins.
  // The order is version, then the profile byte and downgrade check, then the pin, then the
  // signature. The pin is compared with the key in the reply, so swapping that key fails a pin
  // before the signature.
  const Case cases[] = {
      {"version 2 with everything else wrong too", near_pin,
       [](ServerHello& r) {
         // Three faults at once, plus a wrong pin; only the version is reported.
         r.core.version = 2;
         r.core.profile = 4;
         r.gateway_signature[0] ^= 1;
       },
       "unsupported protocol version: got 2, expected 1"},
      {"unknown profile byte", std::nullopt, [](ServerHello& r) { r.core.profile = 4; },
       "protocol downgrade detected: gateway selected unknown profile"},
      {"a stronger profile than requested, and a wrong pin", near_pin, [](ServerHello& r) { r.core.profile = 5; },
       "protocol downgrade detected: gateway selected Ostrel ULTRA, client requested Ostrel BASE"},
      {"pin differs in one byte, signature valid", near_pin, [](ServerHello&) {},
       "authentication failed: gateway identity does not match pinned key"},
      {"pin of another length, signature broken", other_key, [](ServerHello& r) { r.gateway_signature[5] ^= 1; },
       "authentication failed: gateway identity does not match pinned key"},
      {"a stronger profile than requested, and a wrong fingerprint", near_fingerprint,
       [](ServerHello& r) { r.core.profile = 5; },
       "protocol downgrade detected: gateway selected Ostrel ULTRA, client requested Ostrel BASE"},
      {"fingerprint of a key one byte off, signature valid", near_fingerprint, [](ServerHello&) {},
       "authentication failed: gateway identity does not match pinned key"},
      {"fingerprint of another profile's key, signature broken", GatewayPin::fingerprint(key_fingerprint(other_key)),
       [](ServerHello& r) { r.gateway_signature[5] ^= 1; },
       "authentication failed: gateway identity does not match pinned key"},
      {"right fingerprint, gateway key swapped after signing", GatewayPin::fingerprint(key_fingerprint(
                                                                    gateway_identity(p).public_key)),
       [](ServerHello& r) { r.core.gateway_identity_key[0] ^= 1; },
       "authentication failed: gateway identity does not match pinned key"},
      {"signature altered", std::nullopt, [](ServerHello& r) { r.gateway_signature[5] ^= 1; },
       "authentication failed: gateway signature verification failed"},
      {"signature cut short", std::nullopt, [](ServerHello& r) { r.gateway_signature.pop_back(); },
       "authentication failed: gateway signature verification failed"},
      {"gateway key swapped after signing", std::nullopt,
       [](ServerHello& r) { r.core.gateway_identity_key[0] ^= 1; },
       "authentication failed: gateway signature verification failed"},
      {"nonce altered after signing", std::nullopt, [](ServerHello& r) { r.core.gateway_nonce[0] ^= 1; },
       "authentication failed: gateway signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new handshake per case, since process_server_hello consumes the client state.
    Started s = start(p, KeyExchangeMode::Hybrid, c.pin);
    EXPECT_EQ(client_error(std::move(s.client.handshake), reply_with(s, c.change)), c.expected);
  }

  // With the right pin, whole key or fingerprint, the same exchange completes.
  Started ok = start(p, KeyExchangeMode::Hybrid, gateway_identity(p).public_key);
  EXPECT_EQ(client_error(std::move(ok.client.handshake), ok.gateway.server_hello), "accepted");
  Started by_fingerprint =
      start(p, KeyExchangeMode::Hybrid, GatewayPin::fingerprint(key_fingerprint(gateway_identity(p).public_key)));
  EXPECT_EQ(client_error(std::move(by_fingerprint.client.handshake), by_fingerprint.gateway.server_hello),
            "accepted");

  Started cut = start(p, KeyExchangeMode::Hybrid);
  Bytes short_reply = cut.gateway.server_hello;
  // The signature is the last field, so dropping one byte leaves its length prefix unsatisfied and
  // decoding fails before any check.
  short_reply.pop_back();
  EXPECT_EQ(client_error(std::move(cut.client.handshake), short_reply),
            "serialization error: io error: unexpected end of file");
}

TEST(ClientHandshake, KeyExchangeFailuresComeAfterAValidSignature) {
  // A signed reply whose ciphertext has the wrong length: ML-KEM refuses it.
  Started s = start(Profile::STRONG, KeyExchangeMode::Hybrid);
  // Shortens the real ciphertext and re-signs the core, so the signature passes and ML-KEM is what
  // refuses.
  ServerHelloCore core = decode(s.gateway.server_hello).core;
  core.kem_ciphertext.pop_back();
  EXPECT_EQ(client_error(std::move(s.client.handshake), signed_reply(s.client.hello, core, gateway_identity(Profile::STRONG))),
            "cryptographic operation failed: invalid ML-KEM ciphertext length");

  Started k = start(Profile::BASE, KeyExchangeMode::Hybrid);
  // With the stored secret removed, the client reaches the error for a mode whose secret it no
  // longer holds.
  k.client.handshake.drop_kem_secret_for_testing();
  EXPECT_EQ(client_error(std::move(k.client.handshake), k.gateway.server_hello), "handshake failed: missing client KEM secret");
  Started x = start(Profile::BASE, KeyExchangeMode::Classical);
  x.client.handshake.drop_x25519_secret_for_testing();
  EXPECT_EQ(client_error(std::move(x.client.handshake), x.gateway.server_hello),
            "handshake failed: missing client X25519 secret");
}

TEST(ClientHandshake, FieldsTheModeDoesNotUseAreNeverExamined) {
  const Profile p = Profile::BASE;
  // Classical: the ciphertext may be anything, even empty. Post-quantum: the X25519 key too.
  for (const auto& [mode, change] :
       {std::pair<KeyExchangeMode, std::function<void(ServerHelloCore&)>>{
            KeyExchangeMode::Classical, [](ServerHelloCore& c) { c.kem_ciphertext = {1, 2, 3}; }},
        {KeyExchangeMode::PostQuantum, [](ServerHelloCore& c) { c.x25519_public_key.fill(0xee); }}}) {
    SCOPED_TRACE(mode_name(mode));
    Started s = start(p, mode);
    ServerHelloCore core = decode(s.gateway.server_hello).core;
    change(core);
    // Re-signed so the altered field gets past the signature check and only the unused field
    // differs.
    auto outcome = std::move(s.client.handshake).process_server_hello(signed_reply(s.client.hello, core, gateway_identity(p)));
    // In classical mode a 3-byte ciphertext would fail decapsulation had it been read.
    ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
    EXPECT_EQ(outcome->keys.mode, mode);
  }
}

TEST(ClientHandshake, TrailingBytesAfterTheReplyChangeNothing) {
  Started s = start(Profile::ULTRA, KeyExchangeMode::Hybrid);
  Bytes reply = s.gateway.server_hello;
  // Four extra bytes after the signature go unread, so the transcript hash matches the gateway's
  // and the gateway still accepts the finished message.
  reply.insert(reply.end(), {9, 9, 9, 9});
  auto outcome = std::move(s.client.handshake).process_server_hello(reply);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->keys.transcript_hash, s.gateway.handshake.keys().transcript_hash);
  EXPECT_TRUE(std::move(s.gateway.handshake).process_client_finished(outcome->finished).ok());
}

TEST(GatewayHandshake, MalformedHellosAreRefusedWithClearErrors) {
  auto base = client_start(client_identity(Profile::BASE), Profile::BASE, KeyExchangeMode::Hybrid, {});
  ASSERT_TRUE(base.ok());
  // Each case starts from a valid BASE hybrid hello, changes it and re-encodes, so the gateway
  // decodes it cleanly and fails only in the checks.
  const ClientHello good = *ClientHello::from_bytes(base->hello);
  struct Case {
    const char* what;
    std::function<void(ClientHello&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"version 2", [](ClientHello& h) { h.version = 2; }, "unsupported protocol version: got 2, expected 1"},
      {"profile byte 4", [](ClientHello& h) { h.profile = 4; }, "handshake failed: unsupported profile"},
      {"mode byte 3", [](ClientHello& h) { h.mode = 3; }, "handshake failed: unsupported key exchange mode"},
      {"KEM key one byte short", [](ClientHello& h) { h.kem_public_key.pop_back(); },
       "handshake failed: client KEM public key has the wrong length"},
      {"KEM key in classical mode", [](ClientHello& h) { h.mode = 0; },
       "handshake failed: client KEM public key has the wrong length"},
      {"X25519 key in post-quantum mode", [](ClientHello& h) { h.mode = 2; },
       "handshake failed: client X25519 public key present in post-quantum mode"},
      {"no X25519 key in hybrid mode", [](ClientHello& h) { h.x25519_public_key.fill(0); },
       "handshake failed: client X25519 public key missing"},
      {"identity key of another profile", [](ClientHello& h) { h.client_identity_key.resize(1952); },
       "handshake failed: client identity key has the wrong length"},
      {"profile the gateway identity does not serve", [](ClientHello& h) {
         // A fully valid STRONG hello, with a 1184-byte KEM key and a 1952-byte identity key,
         // passes check_client_hello and is refused only because the gateway identity is BASE.
         h.profile = 3;
         h.kem_public_key.resize(1184);
         h.client_identity_key.resize(1952);
       },
       "handshake failed: requested profile Ostrel STRONG is not served by this identity (Ostrel BASE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientHello h = good;
    c.change(h);
    auto r = gateway_respond(gateway_identity(Profile::BASE), h.to_bytes());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.expected);
  }
  Bytes truncated = base->hello;
  // Cut to 100 bytes, which falls inside the KEM key, so decoding fails before any check.
  truncated.resize(100);
  EXPECT_EQ(gateway_respond(gateway_identity(Profile::BASE), truncated).error().to_string(),
            "serialization error: io error: unexpected end of file");
}

TEST(GatewayHandshake, FinishedMessageMustCarryTheClientSignatureAndConfirmation) {
  // Runs the client's second step on the genuine reply and returns the decoded finished message
  // for editing.
  const auto finished_for = [](Started& s) {
    auto outcome = std::move(s.client.handshake).process_server_hello(s.gateway.server_hello);
    EXPECT_TRUE(outcome.ok());
    return *ClientFinished::from_bytes(outcome->finished);
  };
  struct Case {
    const char* what;
    std::function<void(ClientFinished&)> change;
    std::string expected;
  };
  // The signature is checked first, so the confirmation cases leave it intact; tag, ciphertext and
  // length faults all give one error.
  const Case cases[] = {
      {"signature altered", [](ClientFinished& f) { f.client_signature[9] ^= 1; },
       "authentication failed: client signature verification failed"},
      {"signature cut short", [](ClientFinished& f) { f.client_signature.pop_back(); },
       "authentication failed: client signature verification failed"},
      {"confirmation tag altered", [](ClientFinished& f) { f.key_confirmation.back() ^= 1; },
       "authentication failed: key confirmation failed"},
      {"confirmation ciphertext altered", [](ClientFinished& f) { f.key_confirmation[0] ^= 1; },
       "authentication failed: key confirmation failed"},
      {"confirmation cut short", [](ClientFinished& f) { f.key_confirmation.pop_back(); },
       "authentication failed: key confirmation failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s = start(Profile::BASE, KeyExchangeMode::Hybrid);
    ClientFinished f = finished_for(s);
    c.change(f);
    auto r = std::move(s.gateway.handshake).process_client_finished(f.to_bytes());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.expected);
  }

  // A finished message from another session: its signature is over another transcript.
  Started a = start(Profile::BASE, KeyExchangeMode::Hybrid);
  Started b = start(Profile::BASE, KeyExchangeMode::Hybrid);
  // b's finished message is well formed, but a checks the signature against its own h2 first and
  // refuses it there.
  const ClientFinished from_b = finished_for(b);
  EXPECT_EQ(std::move(a.gateway.handshake).process_client_finished(from_b.to_bytes()).error().to_string(),
            "authentication failed: client signature verification failed");

  Started t = start(Profile::BASE, KeyExchangeMode::Hybrid);
  Bytes cut = finished_for(t).to_bytes();
  // The last byte belongs to the key confirmation, so the cut leaves its length prefix
  // unsatisfied.
  cut.pop_back();
  EXPECT_EQ(std::move(t.gateway.handshake).process_client_finished(cut).error().to_string(),
            "serialization error: io error: unexpected end of file");
}

// The gateway's three ways to answer (its kept expanded key, its seed, and the former path
// that re-expands the seed and re-imports the X25519 scalar) all complete the handshake with
// the same keys on both sides, in every mode.
TEST(GatewayRespond, EveryWayOfAnsweringCompletesTheHandshake) {
  using Respond = std::function<Result<GatewayReply>(const Identity&, const Bytes&)>;
  // The first two ways sign with an expanded key and use an ephemeral X25519 key; the third signs
  // from the seed on each call and re-imports a drawn X25519 scalar.
  const std::vector<std::pair<std::string, Respond>> ways = {
      {"kept key",
       [](const Identity& id, const Bytes& hello) {
         return gateway_respond(sig::SigningKey::expand(id.profile, id.secret.bytes()).value(), hello);
       }},
      {"identity", [](const Identity& id, const Bytes& hello) { return gateway_respond(id, hello); }},
      {"re-expanding",
       [](const Identity& id, const Bytes& hello) { return internal::gateway_respond_reexpanding(id, hello); }},
  };
  for (const auto& [name, respond] : ways) {
    for (KeyExchangeMode m : kAllModes) {
      SCOPED_TRACE(name + " / " + std::string(mode_name(m)));
      const Profile p = Profile::STRONG;
      // The client pins the gateway's whole key, so the reply's identity key is checked too.
      auto c = client_start(client_identity(p), p, m, gateway_identity(p).public_key);
      ASSERT_TRUE(c.ok());
      auto g = respond(gateway_identity(p), c->hello);
      ASSERT_TRUE(g.ok()) << g.error().to_string();
      auto outcome = std::move(c->handshake).process_server_hello(g->server_hello);
      ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
      auto session = std::move(g->handshake).process_client_finished(outcome->finished);
      ASSERT_TRUE(session.ok()) << session.error().to_string();
      // Equal traffic keys in both directions show that each path derives the same session as the
      // client.
      EXPECT_EQ(bytes_of(session->keys.c2g_key), bytes_of(outcome->keys.c2g_key));
      EXPECT_EQ(bytes_of(session->keys.g2c_key), bytes_of(outcome->keys.g2c_key));
    }
  }
}

}  // namespace
}  // namespace ostrel::handshake
