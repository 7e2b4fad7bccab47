// The session configuration decoder: clean failures with the decoder's descriptions, and a
// canonical encoding for everything that decodes.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ostrel/netif/session_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = ostrel::netif::SessionConfig::from_bytes({data, size});
  if (!decoded.ok()) {
    const std::string text = decoded.error().to_string();
    if (text.rfind("serialization error: ", 0) != 0) std::abort();
    return 0;
  }
  const auto encoded = decoded->to_bytes();
  if (encoded.size() > size || std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
  return 0;
}
