// The client's decoder of the gateway's reply: any input either fails cleanly or decodes to
// a message whose canonical encoding is exactly the bytes it was read from.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ostrel/handshake/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = ostrel::handshake::ServerHello::from_bytes({data, size});
  if (!decoded.ok()) {
    if (decoded.error().to_string() != "serialization error: io error: unexpected end of file") std::abort();
    return 0;
  }
  const auto encoded = decoded->to_bytes();
  if (encoded.size() > size || std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
  const auto core = decoded->core.to_bytes();
  if (std::memcmp(core.data(), data, core.size()) != 0) std::abort();
  return 0;
}
