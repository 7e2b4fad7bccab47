#pragma once
// Secret storage: Secret32 for fixed-size keys and SecretBytes for secrets of variable
// length. Both overwrite their memory with zeros when released, by writes the compiler
// may not remove, and neither can be copied by accident (copies are explicit: clone()).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel {

// Zeroes `len` bytes at `p`; the writes survive optimisation.
void secure_wipe(void* p, std::size_t len) noexcept;

template <typename T, std::size_t N>
void secure_wipe(std::array<T, N>& a) noexcept { secure_wipe(a.data(), sizeof(T) * N); }
template <typename T>
void secure_wipe(std::vector<T>& v) noexcept {
  // Whole capacity, then forget the contents.
  secure_wipe(v.data(), sizeof(T) * v.capacity());
  v.clear();
}

// Zeroes a value when the scope ends (for intermediates on every exit path).
template <typename T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& value) : value_(value) {}
  ~WipeOnExit() { secure_wipe(&value_, sizeof(T)); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& value_;
};

// A 32-byte secret. Moving copies the bytes and wipes the source.
class Secret32 {
 public:
  static constexpr std::size_t kSize = 32;

  Secret32() { bytes_.fill(0); }
  explicit Secret32(std::span<const std::uint8_t, kSize> bytes);
  ~Secret32() { secure_wipe(bytes_); }

  Secret32(const Secret32&) = delete;
  Secret32& operator=(const Secret32&) = delete;
  Secret32(Secret32&& other) noexcept;
  Secret32& operator=(Secret32&& other) noexcept;

  [[nodiscard]] Secret32 clone() const { return Secret32(std::span<const std::uint8_t, kSize>(bytes_)); }

  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] static constexpr std::size_t size() { return kSize; }
  [[nodiscard]] std::span<const std::uint8_t, kSize> bytes() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t, kSize> mutable_bytes() { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// Allocator that zeroes every block it hands back, over the whole capacity, before the
// block is freed; vector growth therefore never leaves an old copy behind.
template <typename T, typename Upstream = std::allocator<T>>
struct WipingAllocator : Upstream {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };
  WipingAllocator() = default;
  template <typename U, typename UU>
  WipingAllocator(const WipingAllocator<U, UU>&) noexcept {}  // NOLINT: allocator conversion

  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    Upstream::deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

// A growable byte buffer for secrets of variable length (ML-KEM and ML-DSA seeds, shared
// secrets). On release: spare capacity zeroed, then the used bytes, length set to zero, and
// only then the memory freed.
template <typename Upstream = std::allocator<std::uint8_t>>
class BasicSecretBytes {
 public:
  using Storage = std::vector<std::uint8_t, WipingAllocator<std::uint8_t, Upstream>>;

  BasicSecretBytes() = default;
  explicit BasicSecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit BasicSecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~BasicSecretBytes() { wipe(); }

  BasicSecretBytes(const BasicSecretBytes&) = delete;
  BasicSecretBytes& operator=(const BasicSecretBytes&) = delete;
  BasicSecretBytes(BasicSecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  BasicSecretBytes& operator=(BasicSecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }

  // Takes over a plain vector's bytes and wipes the vector they came in.
  [[nodiscard]] static BasicSecretBytes take(std::vector<std::uint8_t>& plain) {
    BasicSecretBytes out{std::span<const std::uint8_t>(plain)};
    secure_wipe(plain);
    return out;
  }

  [[nodiscard]] BasicSecretBytes clone() const { return BasicSecretBytes(bytes()); }

  void append(std::span<const std::uint8_t> more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void resize(std::size_t n) { bytes_.resize(n, 0); }
  void reserve(std::size_t n) { bytes_.reserve(n); }

  [[nodiscard]] std::uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::size_t capacity() const { return bytes_.capacity(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }
  [[nodiscard]] std::span<std::uint8_t> mutable_bytes() { return bytes_; }

  // Zeroes everything now and leaves the buffer empty; the memory goes when the buffer does.
  void wipe() noexcept {
    const std::size_t used = bytes_.size();
    secure_wipe(bytes_.data() + used, bytes_.capacity() - used);
    secure_wipe(bytes_.data(), used);
    bytes_.clear();
  }

 private:
  Storage bytes_;
};

using SecretBytes = BasicSecretBytes<>;

// Constant-time equality of two equally long byte strings (false when lengths differ; the
// lengths themselves are public).
[[nodiscard]] bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace ostrel
