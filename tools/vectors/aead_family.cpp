// AES-256-GCM vectors (aead_test_schema_v1) through Aead256. Only groups with a 256-bit key,
// 96-bit IV and 128-bit tag apply; other groups are skipped.

#include "family.hpp"
#include "ostrel/crypto/aead.hpp"

namespace ostrel::vectors {
namespace {

void run(const nlohmann::json& doc, Report& report) {
  const bool gcm = doc.value("algorithm", "") == "AES-GCM";
  for (const auto& group : doc.at("testGroups")) {
    const bool applies = gcm && group.at("keySize") == 256 && group.at("ivSize") == 96 && group.at("tagSize") == 128;
    for (const auto& test : group.at("tests")) {
      if (!applies) {
        report.skip();
        continue;
      }
      const auto key = hex_member(test, "key");
      const auto iv = hex_member(test, "iv");
      const auto aad = hex_member(test, "aad");
      const auto msg = hex_member(test, "msg");
      auto sealed = hex_member(test, "ct");
      const auto tag = hex_member(test, "tag");
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      if (key.size() != 32 || iv.size() != 12) {
        report.outcome(test, false, "key or IV length");
        continue;
      }
      const aead::Aead256 aead(std::span<const std::uint8_t, 32>(key.data(), 32));
      const aead::Nonce nonce(iv.data(), 12);
      std::vector<std::uint8_t> opened;
      const bool opens = aead.open(nonce, aad, sealed, opened) && opened == msg;
      // A valid case must also seal to exactly the expected bytes.
      auto resealed = aead.seal(nonce, aad, msg);
      const bool seals = resealed.ok() && *resealed == sealed;
      report.outcome(test, opens && seals, opens ? "seal differs" : "open refused");
    }
  }
}

const Registrar kRegistrar("aead_test_schema_v1.json", &run);

}  // namespace
}  // namespace ostrel::vectors
