// X25519 vectors (xdh_comp_schema_v1); other curves are skipped. Public keys of the wrong
// length are refused; an all-zero shared secret is computed, not refused.

#include "family.hpp"
#include "ostrel/crypto/x25519.hpp"

namespace ostrel::vectors {
namespace {

void run(const nlohmann::json& doc, Report& report) {
  for (const auto& group : doc.at("testGroups")) {
    const bool x25519 = group.value("curve", "") == "curve25519";
    for (const auto& test : group.at("tests")) {
      if (!x25519) {
        report.skip();
        continue;
      }
      const auto pub = hex_member(test, "public");
      const auto priv = hex_member(test, "private");
      const auto shared = hex_member(test, "shared");
      if (priv.size() != 32) {
        report.outcome(test, false, "private key length");
        continue;
      }
      auto key = classical::EphemeralX25519::from_scalar(std::span<const std::uint8_t, 32>(priv.data(), 32));
      auto result = std::move(key).diffie_hellman(pub);
      const bool same = result.ok() && std::equal(shared.begin(), shared.end(), result->data(), result->data() + 32) &&
                        shared.size() == 32;
      report.outcome(test, same, result.ok() ? "shared secret differs" : result.error().to_string());
    }
  }
}

const Registrar kRegistrar("xdh_comp_schema_v1.json", &run);

}  // namespace
}  // namespace ostrel::vectors
