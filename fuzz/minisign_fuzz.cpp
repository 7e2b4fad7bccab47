// The minisign public-key and signature readers take text from the network (release
// documents) and from configuration: any input must be refused cleanly or parsed.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ostrel/minisign/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace ostrel::minisign;
  (void)parse_public_key_file(text);
  (void)parse_public_key_config(text);
  (void)parse_signature_base64(text);
  if (auto sig = parse_signature_file(text); sig.ok()) {
    (void)trusted_version(sig->trusted_comment);
    const PublicKey key{sig->key_id, {}};
    (void)verify(key, *sig, {data, size});
  }
  return 0;
}
