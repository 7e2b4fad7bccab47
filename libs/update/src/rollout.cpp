#include "ostrel/update/rollout.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace ostrel::update::rollout {

std::uint32_t percentile(std::string_view device_id, std::string_view version_text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  const unsigned char zero = 0;
  // Hashing memory cannot fail short of a broken library; placing an installation at some
  // arbitrary position instead would be a silent wrong answer.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), device_id.data(), device_id.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), &zero, 1) != 1 ||
      EVP_DigestUpdate(ctx.get(), version_text.data(), version_text.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != 32) {
    std::abort();
  }
  return ((std::uint32_t{digest[0]} << 8) | digest[1]) % 100;
}

}  // namespace ostrel::update::rollout
