// Byte layouts of the handshake messages, decoding of truncated and forged inputs.

#include "ostrel/handshake/messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ostrel/handshake/codec.hpp"

// g++ pairs the replaced operators below with the library's own and warns about a mismatch
// that does not exist: both sides here use malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Records the largest single allocation, to show that a forged length never turns into one.
namespace {
// Running maximum of the sizes passed to the replaced operator new; each test that reads it resets
// it to zero first, so only allocations made after the reset count.
std::atomic<std::size_t> g_largest_allocation{0};
}  // namespace

// Records the request size before allocating, so even a request that malloc refuses is still seen
// by the tests.
void* operator new(std::size_t n) {
  std::size_t seen = g_largest_allocation.load();
  // On failure compare_exchange_weak reloads seen with the current maximum, so the loop ends once
  // n is no longer larger or n has been stored; concurrent allocations cannot lower the maximum.
  while (n > seen && !g_largest_allocation.compare_exchange_weak(seen, n)) {
  }
  // A zero-byte request asks malloc for one byte, because malloc(0) may return null and would then
  // be reported as bad_alloc.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete are replaced so that every pointer from the malloc-based new
// goes back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ostrel::handshake {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i is seed + 7*i modulo 256, e.g. seed 0x22 gives 0x22, 0x29, 0x30, so a field read one byte
// off its offset does not match.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Bytes32 array_of(std::uint8_t seed) {
  Bytes32 a;
  // Element i is seed XOR i, e.g. seed 0x11 gives 0x11, 0x10, 0x13, 0x12, so each 32-byte field
  // differs from the others.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(seed ^ i);
  return a;
}

// Reads a little-endian u64. The loop starts at the highest byte and shifts it up, so b[off+7]
// ends as the top byte; at() throws if the 8 bytes run past the end.
std::uint64_t le64_at(const Bytes& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b.at(off + static_cast<std::size_t>(i));
  return v;
}

// Unchecked: the caller must keep off + len within b.
Bytes slice(const Bytes& b, std::size_t off, std::size_t len) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + len));
}

// For PostQuantum the X25519 key is left at the ClientHello default, which the
// classical/post-quantum test expects to encode as 32 zero bytes.
ClientHello make_hello(std::uint8_t profile, KeyExchangeMode mode, std::size_t kem_len, std::size_t id_len) {
  ClientHello h;
  h.supported_profiles = {1, 3, 5};
  h.profile = profile;
  h.mode = static_cast<std::uint8_t>(mode);
  h.client_nonce = array_of(0x11);
  h.kem_public_key = pattern(kem_len, 0x22);
  if (mode != KeyExchangeMode::PostQuantum) h.x25519_public_key = array_of(0x33);
  h.client_identity_key = pattern(id_len, 0x44);
  return h;
}

ServerHello make_reply(std::size_t ct_len, std::size_t key_len, std::size_t sig_len) {
  ServerHello s;
  s.core.profile = 5;
  s.core.gateway_nonce = array_of(0x55);
  s.core.kem_ciphertext = pattern(ct_len, 0x66);
  s.core.x25519_public_key = array_of(0x77);
  s.core.gateway_identity_key = pattern(key_len, 0x88);
  s.gateway_signature = pattern(sig_len, 0x99);
  return s;
}

// Error texts are compared exactly, so any change to how decode errors are formatted breaks every
// truncation test.
const std::string kEof = "serialization error: io error: unexpected end of file";

struct HelloLayout {
  const char* name;
  std::uint8_t profile;
  KeyExchangeMode mode;
  std::size_t kem_len;
  std::size_t id_len;
  // Expected encoded size, 95 fixed bytes plus kem_len plus id_len.
  std::size_t total;
};

TEST(ClientHello, EncodesEveryFieldAtItsOffsetForEachProfileAndMode) {
  // Each total is 95 + kem_len + id_len, e.g. BASE hybrid 95 + 800 + 1312 = 2207. The 95 are 2
  // leading bytes, three 8-byte lengths, 3 profiles, profile, mode, a 32-byte nonce and 32 X25519
  // bytes, present even in post-quantum mode.
  const HelloLayout layouts[] = {
      {"BASE hybrid", 1, KeyExchangeMode::Hybrid, 800, 1312, 2207},
      {"STRONG hybrid", 3, KeyExchangeMode::Hybrid, 1184, 1952, 3231},
      {"ULTRA hybrid", 5, KeyExchangeMode::Hybrid, 1568, 2592, 4255},
      {"ULTRA classical", 5, KeyExchangeMode::Classical, 0, 2592, 2687},
      {"BASE post-quantum", 1, KeyExchangeMode::PostQuantum, 800, 1312, 2207},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const ClientHello h = make_hello(l.profile, l.mode, l.kem_len, l.id_len);
    const Bytes b = h.to_bytes();
    ASSERT_EQ(b.size(), l.total);
    ASSERT_EQ(h.encoded_size(), l.total);
    const std::size_t k = l.kem_len;
    // Offsets: 2 leading bytes, profile count at 2, profiles at 10, profile at 13, mode at 14,
    // nonce at 15, KEM length at 47, KEM key at 55, X25519 at 55+k, identity length at 87+k,
    // identity at 95+k.
    EXPECT_EQ(slice(b, 0, 2), (Bytes{0x01, 0x00}));
    EXPECT_EQ(le64_at(b, 2), 3u);
    EXPECT_EQ(slice(b, 10, 3), (Bytes{1, 3, 5}));
    EXPECT_EQ(b[13], l.profile);
    EXPECT_EQ(b[14], static_cast<std::uint8_t>(l.mode));
    EXPECT_EQ(slice(b, 15, 32), Bytes(h.client_nonce.begin(), h.client_nonce.end()));
    EXPECT_EQ(le64_at(b, 47), k);
    EXPECT_EQ(slice(b, 55, k), h.kem_public_key);
    EXPECT_EQ(slice(b, 55 + k, 32), Bytes(h.x25519_public_key.begin(), h.x25519_public_key.end()));
    EXPECT_EQ(le64_at(b, 87 + k), l.id_len);
    EXPECT_EQ(slice(b, 95 + k, l.id_len), h.client_identity_key);

    auto back = ClientHello::from_bytes(b);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, h);
  }
}

TEST(ClientHello, ClassicalModeHasAnEmptyKemKeyAndPostQuantumModeZeroX25519) {
  const Bytes classical = make_hello(5, KeyExchangeMode::Classical, 0, 2592).to_bytes();
  // With an empty KEM key the length field is eight zero bytes and the X25519 key starts right
  // after it, at 55.
  EXPECT_EQ(slice(classical, 47, 8), Bytes(8, 0));
  const Bytes32 x25519 = array_of(0x33);
  EXPECT_EQ(slice(classical, 55, 32), Bytes(x25519.begin(), x25519.end()));

  const Bytes pq = make_hello(1, KeyExchangeMode::PostQuantum, 800, 1312).to_bytes();
  // The post-quantum hello still carries the 32-byte X25519 slot after the 800-byte KEM key,
  // filled with zeros.
  EXPECT_EQ(slice(pq, 55 + 800, 32), Bytes(32, 0));
}

TEST(ServerHello, UltraHybridReplyHasItsDocumentedLayout) {
  // 8878 = 91 + 1568 + 2592 + 4627, where 91 are 2 leading bytes, profile, 32-byte nonce, 32
  // X25519 bytes and three 8-byte lengths.
  const ServerHello s = make_reply(1568, 2592, 4627);
  const Bytes b = s.to_bytes();
  ASSERT_EQ(b.size(), 8878u);
  const std::size_t c = 1568, g = 2592;
  EXPECT_EQ(slice(b, 0, 2), (Bytes{0x01, 0x00}));
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(slice(b, 3, 32), Bytes(s.core.gateway_nonce.begin(), s.core.gateway_nonce.end()));
  EXPECT_EQ(le64_at(b, 35), c);
  EXPECT_EQ(slice(b, 43, c), s.core.kem_ciphertext);
  EXPECT_EQ(slice(b, 43 + c, 32), Bytes(s.core.x25519_public_key.begin(), s.core.x25519_public_key.end()));
  EXPECT_EQ(le64_at(b, 75 + c), g);
  EXPECT_EQ(slice(b, 83 + c, g), s.core.gateway_identity_key);
  EXPECT_EQ(le64_at(b, 83 + c + g), 4627u);
  EXPECT_EQ(slice(b, 91 + c + g, 4627), s.gateway_signature);

  auto back = ServerHello::from_bytes(b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  // The re-encoded core is exactly the signed prefix of the reply.
  EXPECT_EQ(back->core.to_bytes(), slice(b, 0, 83 + c + g));
}

// The decoder reads only as far as the last field and does not require the whole input to be
// consumed.
TEST(ServerHello, TrailingBytesAreIgnored) {
  const ServerHello s = make_reply(1088, 1952, 3309);
  Bytes b = s.to_bytes();
  b.insert(b.end(), {0xde, 0xad, 0xbe, 0xef});
  auto back = ServerHello::from_bytes(b);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(ServerHello, EveryTruncationFailsWithUnexpectedEndOfFile) {
  // Short fields keep the loop small; every field boundary and every byte in between is cut.
  const Bytes b = make_reply(5, 3, 4).to_bytes();
  // Every proper prefix, from 0 up to one byte short, must fail with the same end-of-file text;
  // with these lengths that is 91 + 12 = 103 cuts.
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto r = ServerHello::from_bytes(std::span(b).first(n));
    ASSERT_FALSE(r.ok()) << "cut at " << n;
    EXPECT_EQ(r.error().kind(), OstrelError::Kind::Serialization);
    EXPECT_EQ(r.error().to_string(), kEof);
  }
  // And a full-size reply cut one byte short of its signature's end.
  const Bytes full = make_reply(1568, 2592, 4627).to_bytes();
  auto r = ServerHello::from_bytes(std::span(full).first(full.size() - 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), kEof);
}

TEST(ServerHello, HugeDeclaredLengthFailsWithoutAllocatingIt) {
  Bytes b = make_reply(16, 16, 16).to_bytes();
  // Each forged value is written little-endian over the KEM-ciphertext length at offset 35, the
  // first length field of the reply; 2^63, 2^64-1 and 2^32 all exceed the remaining input.
  for (std::uint64_t forged : {std::uint64_t{1} << 63, ~std::uint64_t{0}, std::uint64_t{1} << 32}) {
    for (int i = 0; i < 8; ++i) b[35 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(forged >> (8 * i));
    g_largest_allocation = 0;
    auto r = ServerHello::from_bytes(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), kEof);
    // A forged length must be checked against the available bytes before any buffer is reserved;
    // 64 KiB leaves room for the decoder's ordinary allocations and its error text.
    EXPECT_LT(g_largest_allocation.load(), std::size_t{1} << 16);
  }
}

TEST(ClientFinished, SizesFollowTheSignatureAndRoundTrip) {
  // Each total is sig_len + 65, e.g. 2420 + 65 = 2485: two 8-byte length fields plus the 49-byte
  // key confirmation.
  for (const auto& [sig_len, total] : {std::pair<std::size_t, std::size_t>{2420, 2485}, {3309, 3374}, {4627, 4692}}) {
    ClientFinished f{pattern(sig_len, 1), pattern(ClientFinished::kConfirmationLen, 2)};
    const Bytes b = f.to_bytes();
    ASSERT_EQ(b.size(), total);
    EXPECT_EQ(le64_at(b, 0), sig_len);
    EXPECT_EQ(le64_at(b, 8 + sig_len), 49u);
    EXPECT_EQ(slice(b, 16 + sig_len, 49), f.key_confirmation);
    auto back = ClientFinished::from_bytes(b);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, f);
    EXPECT_EQ(ClientFinished::from_bytes(std::span(b).first(b.size() - 1)).error().to_string(), kEof);
  }
}

TEST(ClientHello, TruncatedHelloFailsAtEveryCut) {
  // KEM key 4 and identity 6 give a 95 + 10 = 105-byte hello, so every field boundary is cut.
  const Bytes b = make_hello(3, KeyExchangeMode::Hybrid, 4, 6).to_bytes();
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto r = ClientHello::from_bytes(std::span(b).first(n));
    ASSERT_FALSE(r.ok()) << "cut at " << n;
    EXPECT_EQ(r.error().to_string(), kEof);
  }
}

}  // namespace
}  // namespace ostrel::handshake
