// Version::parse over arbitrary text: it must answer a version or a Version error, and a
// version's text form must read back as the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/update/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = ostrel::update::Version::parse(text);
  if (!v) {
    if (v.error().kind() != ostrel::update::UpdateError::Kind::Version) std::abort();
    return 0;
  }
  auto again = ostrel::update::Version::parse(v->to_string());
  if (!again || *again != *v || (*again <=> *v) != 0) std::abort();
  // Pre-release identifiers keep their exact text through the round trip.
  if (again->pre != v->pre) std::abort();
  return 0;
}
