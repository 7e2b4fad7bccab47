// The release document comes from the update server: any bytes must be refused cleanly or
// read into a release description.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/shell/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ostrel::shell::parse_release_document(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
