/*
 * Keeps a running SHA-512 transcript of length-framed records and derives 32-byte secrets from it
 * with HKDF-SHA-512. Transcript owns one OpenSSL digest context. The constructor feeds a fixed
 * prefix and the protocol label, absorb() adds framed records, and hash() reads the digest so far
 * without closing the transcript. Every derivation goes through the 32-byte hkdf_sha512 overload
 * with its own salt label. The outputs are combined secrets, per-direction traffic keys and chain
 * starts from a transcript hash, and a ratchet step that turns one chain value into a message key
 * and the next chain value. Any OpenSSL failure aborts the process.
 */
#include "ostrel/crypto/kdf.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

namespace ostrel::kdf {
namespace {

// Every OpenSSL failure in this file ends here, so callers never get a half-updated digest or an
// unfilled key back.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// Appends the low `width` bytes of value in big-endian order, most significant first; higher bits
// are dropped. Example: value 0x0102 with width 4 appends 00 00 01 02.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append(std::vector<std::uint8_t>& out, Bytes bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

// The label goes in after a 4-byte big-endian length, so where the label ends is part of the
// hashed bytes and labels that share a prefix still give different streams.
Transcript::Transcript(Bytes protocol_label) : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha512(), nullptr) != 1) fatal("SHA-512 setup failed");
  std::vector<std::uint8_t> head;
  append(head, label(kTranscriptPrefix));
  put_be(head, protocol_label.size(), 4);
  append(head, protocol_label);
  feed(head);
}

Transcript::~Transcript() { EVP_MD_CTX_free(ctx_); }
// The moved-from object keeps a null context, and EVP_MD_CTX_free does nothing on null, so its
// destructor stays harmless.
Transcript::Transcript(Transcript&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
// The self-move check stops the context from being freed while this object still holds it.
Transcript& Transcript::operator=(Transcript&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Transcript::feed(Bytes bytes) {
  if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) fatal("SHA-512 update failed");
}

// Each record is 4-byte label length, label, 8-byte data length, then data, so record boundaries
// cannot shift. Example: label "k" with 3 data bytes feeds 00 00 00 01 'k' 00 00 00 00 00 00 00 03
// followed by the data.
void Transcript::absorb(Bytes record_label, Bytes data) {
  std::vector<std::uint8_t> frame;
  put_be(frame, record_label.size(), 4);
  append(frame, record_label);
  put_be(frame, data.size(), 8);
  feed(frame);
  feed(data);
}

// Finalises a copy of the context, so the transcript stays open for more records and can be hashed
// again later. The length check rejects any digest that is not kHashLen bytes.
Hash Transcript::hash() const {
  Hash out;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  unsigned int len = 0;
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, ctx_) != 1 || EVP_DigestFinal_ex(copy, out.data(), &len) != 1 ||
      len != kHashLen) {
    fatal("SHA-512 finalisation failed");
  }
  EVP_MD_CTX_free(copy);
  return out;
}

// HKDF (extract, then expand) over HMAC-SHA-512. It returns false and writes nothing only when
// more than 255 * 64 = 16320 bytes are asked for. A zero-length output still runs the extract but
// no expand round.
bool hkdf_sha512(Bytes salt, Bytes ikm, Bytes info, std::span<std::uint8_t> out) {
  constexpr std::size_t kBlock = 64;
  if (out.size() > 255 * kBlock) return false;
  std::array<std::uint8_t, kBlock> prk;
  std::array<std::uint8_t, kBlock> t;
  unsigned int len = 0;
  // HKDF-Extract: PRK = HMAC(salt, ikm).
  if (HMAC(EVP_sha512(), salt.data(), static_cast<int>(salt.size()), ikm.data(), ikm.size(), prk.data(), &len) ==
      nullptr) {
    fatal("HKDF-SHA-512 extract failed");
  }
  // HKDF-Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  SecretBytes block;
  std::size_t done = 0;
  // The 255-block limit above keeps the uint8_t counter from wrapping. Example: 100 bytes takes
  // all of T(1) and the first 36 bytes of T(2).
  for (std::uint8_t i = 1; done < out.size(); ++i) {
    // block is rebuilt every round, because T(i) depends on T(i-1), and T(1) has no previous
    // block.
    block.wipe();
    if (i > 1) block.append(t);
    block.append(info);
    block.append(std::span<const std::uint8_t>(&i, 1));
    if (HMAC(EVP_sha512(), prk.data(), static_cast<int>(prk.size()), block.data(), block.size(), t.data(), &len) ==
        nullptr) {
      fatal("HKDF-SHA-512 expand failed");
    }
    const std::size_t take = std::min(kBlock, out.size() - done);
    std::memcpy(out.data() + done, t.data(), take);
    done += take;
  }
  secure_wipe(prk);
  secure_wipe(t);
  return true;
}

// 32 is far below the 16320-byte limit, so this false branch cannot be taken.
Secret32 hkdf_sha512(Bytes salt, Bytes ikm, Bytes info) {
  Secret32 out;
  if (!hkdf_sha512(salt, ikm, info, out.mutable_bytes())) fatal("32 bytes is a valid HKDF-SHA-512 output length");
  return out;
}

// Each secret is prefixed with its 32-bit big-endian length, so both the split between secrets and
// their order change the result. An empty list gives HKDF over empty input.
Secret32 combine_secrets(std::span<const Bytes> secrets, Bytes info) {
  SecretBytes ikm;
  for (Bytes s : secrets) {
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(s.size() >> 24), static_cast<std::uint8_t>(s.size() >> 16),
                                 static_cast<std::uint8_t>(s.size() >> 8), static_cast<std::uint8_t>(s.size())};
    ikm.append(len);
    ikm.append(s);
  }
  return hkdf_sha512(label("ostrel-mixkeys-s1"), ikm.bytes(), info);
}

// info is the label, dir_label, 8-byte big-endian counter and transcript hash. The reserve of 89
// covers the 17-byte label, the counter and the 64-byte hash.
Secret32 derive_traffic_key(const Secret32& secret, const Hash& transcript_hash, Bytes dir_label,
                            std::uint64_t counter) {
  std::vector<std::uint8_t> info;
  info.reserve(89 + dir_label.size());
  append(info, label("ostrel-traffic-v1"));
  append(info, dir_label);
  put_be(info, counter, 8);
  append(info, transcript_hash);
  return hkdf_sha512(label("ostrel-flowkey-s1"), secret.bytes(), info);
}

// Like derive_traffic_key without a counter, under its own salt. 79 covers the 15-byte label and
// the 64-byte hash.
Secret32 initial_chain(const Secret32& secret, const Hash& transcript_hash, Bytes dir_label) {
  std::vector<std::uint8_t> info;
  info.reserve(79 + dir_label.size());
  append(info, label("ostrel-chain-v1"));
  append(info, dir_label);
  append(info, transcript_hash);
  return hkdf_sha512(label("ostrel-seedk-s1"), secret.bytes(), info);
}

// Shares salt and input with advance_chain and differs only in info, so one chain value yields two
// separate HKDF outputs: this key and the next chain value.
Secret32 ratchet_traffic_key(const Secret32& chain) {
  return hkdf_sha512(label("ostrel-stepkey-s1"), chain.bytes(), label("traffic-key"));
}

Secret32 advance_chain(const Secret32& chain) {
  return hkdf_sha512(label("ostrel-stepkey-s1"), chain.bytes(), label("next-chain"));
}

}  // namespace ostrel::kdf
