// The manifest reader over arbitrary bytes, as an envelope and as a body: it must answer a
// value or a Decode error, and an envelope it accepts must survive writing and reading back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ostrel/update/manifest.hpp"
#include "ostrel/update/plan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostrel::update::UpdateError;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto manifest = ostrel::update::Manifest::from_json(text);
  if (!manifest && manifest.error().kind() != UpdateError::Kind::Decode) std::abort();
  if (manifest) {
    // Whatever the manifest holds, planning must not fail.
    ostrel::update::ClientState client{*ostrel::update::Version::parse("0.1.0"), "fuzz", ostrel::update::Arch::X86_64,
                                       ostrel::update::Channel::Canary, ostrel::update::Platform::Linux};
    (void)ostrel::update::plan::evaluate(client, *manifest);
  }

  auto envelope = ostrel::update::SignedManifest::from_json(text);
  if (!envelope) {
    if (envelope.error().kind() != UpdateError::Kind::Decode) std::abort();
    return 0;
  }
  auto written = envelope->to_json();
  if (!written) std::abort();  // everything read from JSON is UTF-8, so it can be written back
  auto back = ostrel::update::SignedManifest::from_json(*written);
  if (!back || back->body != envelope->body || back->key_id != envelope->key_id ||
      back->profile != envelope->profile || back->signature != envelope->signature) {
    std::abort();
  }
  (void)envelope->manifest();
  return 0;
}
