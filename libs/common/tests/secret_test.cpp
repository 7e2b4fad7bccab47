#include "ostrel/common/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace ostrel {
namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) { return std::all_of(p, p + n, [](auto b) { return b == 0; }); }

TEST(Secret32, ReleasedStorageIsAllZero) {
  alignas(Secret32) std::uint8_t storage[sizeof(Secret32)];
  std::array<std::uint8_t, 32> key;
  key.fill(0xA5);
  auto* s = new (storage) Secret32(key);
  ASSERT_EQ(s->data()[31], 0xA5);
  s->~Secret32();
  // The object's lifetime ended with its destructor, and g++ treats the bytes of a dead
  // object as undefined (it warns "may be used uninitialized" at -O3 and could drop the
  // reads). The barrier says memory may have changed behind its back, so the check below
  // reads what the storage really holds now.
  asm volatile("" : : "r"(storage) : "memory");
  EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST(Secret32, MovingWipesTheSource) {
  std::array<std::uint8_t, 32> key;
  key.fill(0x11);
  Secret32 a(key);
  Secret32 b(std::move(a));
  EXPECT_TRUE(all_zero(a.data(), 32));  // NOLINT(bugprone-use-after-move): checking the wipe
  EXPECT_EQ(b.data()[0], 0x11);
}

// Upstream allocator that copies each block's bytes at the moment it is handed back, so
// the test can see what the freed memory held.
struct Seen {
  static inline std::vector<std::vector<std::uint8_t>> blocks;
};
template <typename T>
struct RecordingAllocator : std::allocator<T> {
  template <typename U>
  struct rebind { using other = RecordingAllocator<U>; };
  RecordingAllocator() = default;
  template <typename U>
  RecordingAllocator(const RecordingAllocator<U>&) noexcept {}
  void deallocate(T* p, std::size_t n) {
    auto* b = reinterpret_cast<std::uint8_t*>(p);
    Seen::blocks.emplace_back(b, b + n * sizeof(T));
    std::allocator<T>::deallocate(p, n);
  }
};

TEST(SecretBytes, ReleaseZeroesTheWholeCapacityIncludingOldGrowthBuffers) {
  Seen::blocks.clear();
  {
    BasicSecretBytes<RecordingAllocator<std::uint8_t>> s;
    s.reserve(8);
    s.append(std::vector<std::uint8_t>(8, 0x42));  // fills the first block
    s.append(std::vector<std::uint8_t>(50, 0x43));  // forces a reallocation
    s.reserve(200);
    ASSERT_GT(s.capacity(), s.size());
  }
  ASSERT_GE(Seen::blocks.size(), 2u);
  for (const auto& block : Seen::blocks) EXPECT_TRUE(all_zero(block.data(), block.size()));
}

TEST(SecretBytes, TakeWipesThePlainVector) {
  std::vector<std::uint8_t> plain(64, 0x7);
  plain.reserve(100);
  const auto* p = plain.data();
  const auto cap = plain.capacity();
  auto s = SecretBytes::take(plain);
  EXPECT_EQ(s.size(), 64u);
  EXPECT_TRUE(plain.empty());
  EXPECT_TRUE(all_zero(p, cap));
}

TEST(CtEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 4}, d = {1, 2};
  EXPECT_TRUE(ct_equal(a, b));
  EXPECT_FALSE(ct_equal(a, c));
  EXPECT_FALSE(ct_equal(a, d));
}

}  // namespace
}  // namespace ostrel
