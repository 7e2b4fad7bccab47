// HKDF-SHA-512 vectors (hkdf_test_schema_v1); files of other hash functions are skipped.

#include "family.hpp"
#include "ostrel/crypto/kdf.hpp"

namespace ostrel::vectors {
namespace {

// Every test in a file for another hash function counts as skipped, not failed.
void run(const nlohmann::json& doc, Report& report) {
  const bool sha512 = doc.value("algorithm", "") == "HKDF-SHA-512";
  for (const auto& group : doc.at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      if (!sha512) {
        report.skip();
        continue;
      }
      const auto okm = hex_member(test, "okm");
      // The output buffer's length, taken from "size", is the length hkdf_sha512 is asked for; a
      // refused derivation passes only for "invalid" or "acceptable" tests.
      std::vector<std::uint8_t> out(test.at("size").get<std::size_t>());
      const bool derived = kdf::hkdf_sha512(hex_member(test, "salt"), hex_member(test, "ikm"), hex_member(test, "info"), out);
      report.outcome(test, derived && out == okm, derived ? "output differs" : "refused");
    }
  }
}

// Registers the runner during static initialization.
const Registrar kRegistrar("hkdf_test_schema_v1.json", &run);

}  // namespace
}  // namespace ostrel::vectors
