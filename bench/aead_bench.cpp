// AES-256-GCM through Aead256 against OpenSSL's EVP interface used directly.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <vector>

#include "ostrel/crypto/aead.hpp"

namespace {

// Fills the 32-byte key with 0, 1, …, 31 so that every benchmark, Aead256 and raw EVP alike,
// encrypts under the same fixed key.
std::array<std::uint8_t, 32> bench_key() {
  std::array<std::uint8_t, 32> k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Builds a 12-byte nonce whose first 4 bytes stay zero and whose last 8 hold n big-endian; for
// example, n = 258 gives nonce[10] = 1 and nonce[11] = 2, so distinct counters give distinct
// nonces.
std::array<std::uint8_t, 12> nonce_for(std::uint64_t n) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return nonce;
}

// The same associated data goes to seal and open, so the tag checked in BM_AeadOpen matches the
// one made at seal time.
const std::array<std::uint8_t, 14> kAad = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

void BM_AeadSeal(benchmark::State& state) {
  const ostrel::aead::Aead256 aead(bench_key());
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::uint64_t n = 0;
  for (auto _ : state) {
    // The counter advances each iteration, so no nonce repeats under the fixed key.
    auto sealed = aead.seal(nonce_for(n++), kAad, plaintext);
    benchmark::DoNotOptimize(sealed);
  }
  // Counts plaintext bytes only, so the reported rate is payload throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AeadSeal)->Arg(1400);

void BM_AeadOpen(benchmark::State& state) {
  const ostrel::aead::Aead256 aead(bench_key());
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  const auto nonce = nonce_for(7);
  // Sealed once before timing; only open is measured, always on this same ciphertext and nonce.
  const auto sealed = aead.seal(nonce, kAad, plaintext).value();
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    const bool ok = aead.open(nonce, kAad, sealed, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AeadOpen)->Arg(1400);

// Baseline: one EVP context set up once, a fresh nonce per call, output into a new buffer.
void BM_RawEvpGcmSeal(benchmark::State& state) {
  const auto key = bench_key();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  const std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::uint64_t n = 0;
  for (auto _ : state) {
    const auto nonce = nonce_for(n++);
    // Room for the ciphertext followed by the 16-byte tag.
    std::vector<std::uint8_t> out(plaintext.size() + 16);
    int len = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
    // With a null output buffer, this call takes the associated data, which GCM requires before
    // any plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &len, kAad.data(), static_cast<int>(kAad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len);
    // The tag goes right after the ciphertext, where Final wrote nothing.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
    benchmark::DoNotOptimize(out);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawEvpGcmSeal)->Arg(1400);

// Baseline for the post-quantum benchmarks: SHA-512 of 4 KiB through EVP.
void BM_RawEvpSha512(benchmark::State& state) {
  const std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xa5);
  std::array<std::uint8_t, 64> out;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_RawEvpSha512)->Arg(4096);

}  // namespace
