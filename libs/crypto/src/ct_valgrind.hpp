#pragma once
// Marks secrets for the valgrind constant-time checks (tests/ct_*.cpp). Outside valgrind
// the client requests are no-ops.

#include <valgrind/memcheck.h>

#include <cstddef>

namespace ostrel::ct {

// From here on, any branch or memory index that depends on these bytes is reported.
inline void poison(const void* p, std::size_t len) { VALGRIND_MAKE_MEM_UNDEFINED(p, len); }
// These bytes have become public (a public key, a ciphertext): stop tracking them.
inline void declassify(const void* p, std::size_t len) { VALGRIND_MAKE_MEM_DEFINED(p, len); }

}  // namespace ostrel::ct
