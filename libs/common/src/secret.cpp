#include "ostrel/common/secret.hpp"

#include <cstring>

namespace ostrel {

void secure_wipe(void* p, std::size_t len) noexcept {
  if (p == nullptr || len == 0) return;
  // glibc's explicit_bzero is a memset the compiler is not allowed to drop as a dead store.
  explicit_bzero(p, len);
}

Secret32::Secret32(std::span<const std::uint8_t, kSize> bytes) { std::memcpy(bytes_.data(), bytes.data(), kSize); }

Secret32::Secret32(Secret32&& other) noexcept : bytes_(other.bytes_) { secure_wipe(other.bytes_); }

Secret32& Secret32::operator=(Secret32&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_wipe(other.bytes_);
  }
  return *this;
}

bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // Keep the compiler from turning the accumulation into an early exit.
  __asm__("" : "+r"(diff));
  return diff == 0;
}

}  // namespace ostrel
