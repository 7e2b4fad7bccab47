// SipHash-1-3 vectors (mac_test_schema_v1) through OpenSSL's EVP_MAC with c-rounds 1 and
// d-rounds 3; files of other MACs are skipped.

#include "family.hpp"
#include "ostrel/crypto/siphash.hpp"

namespace ostrel::vectors {
namespace {

void run(const nlohmann::json& doc, Report& report) {
  const bool siphash13 = doc.value("algorithm", "") == "SipHash-1-3";
  for (const auto& group : doc.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      if (!siphash13) {
        report.skip();
        continue;
      }
      const auto key = hex_member(test, "key");
      const auto tag = hex_member(test, "tag");
      // tagSize is in bits: 64 gives an 8-byte buffer.
      const std::size_t tag_len = group.at("tagSize").get<std::size_t>() / 8;
      std::vector<std::uint8_t> out(tag_len);
      // A key that isn't 16 bytes counts as refused without calling siphash13, so such a test
      // passes only if it is "invalid" or "acceptable".
      const bool computed = key.size() == 16 &&
                            mac::siphash13(std::span<const std::uint8_t, 16>(key.data(), 16), hex_member(test, "msg"), out);
      report.outcome(test, computed && out == tag, computed ? "tag differs" : "refused");
    }
  }
}

// Registers this runner for its schema during static initialization.
const Registrar kRegistrar("mac_test_schema_v1.json", &run);

}  // namespace
}  // namespace ostrel::vectors
