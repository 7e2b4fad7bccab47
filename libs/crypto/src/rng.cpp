/*
 * Fills byte spans with random data, either from OpenSSL's private generator or straight from the
 * kernel's getrandom, and aborts the process on any failure, so callers never get back a partly
 * filled buffer.
 */
#include "ostrel/crypto/rng.hpp"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ostrel::rng {

[[noreturn]] static void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

void fill(std::span<std::uint8_t> out) {
  // RAND_priv_bytes takes an int length; draw in chunks so any span size works.
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_priv_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
      fatal("the random generator failed");
    }
    done += chunk;
  }
}

void fill_from_os(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked, so the loop advances by n and asks again; EINTR
    // retries without advancing.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("the operating system's random source failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace ostrel::rng
