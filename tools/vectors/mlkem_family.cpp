// ML-KEM vector families: key generation from the seed d || z, decapsulation from the seed
// (the product's own path), and encapsulation with a fixed m.

#include <optional>
#include <span>
#include <string>

#include "family.hpp"
#include "ostrel/crypto/kem.hpp"

namespace ostrel::vectors {
namespace {

// Read per group, so one file can mix parameter sets.
std::optional<Profile> profile_of(const nlohmann::json& group) {
  const std::string set = group.value("parameterSet", "");
  if (set == "ML-KEM-512") return Profile::BASE;
  if (set == "ML-KEM-768") return Profile::STRONG;
  if (set == "ML-KEM-1024") return Profile::ULTRA;
  return std::nullopt;
}

bool same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Sizes are compared first, because std::equal with three iterators doesn't check b's length.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Runs check on each test of a known parameter set; check returns whether the input was accepted
// and may set detail. Tests whose group has an unknown set fail outright.
template <typename Check>
void for_each_test(const nlohmann::json& doc, Report& report, Check check) {
  for (const auto& group : doc.at("testGroups")) {
    const auto profile = profile_of(group);
    for (const auto& test : group.at("tests")) {
      if (!profile) {
        report.fail(test, "unknown parameter set " + group.value("parameterSet", std::string()));
        continue;
      }
      std::string detail;
      const bool accepted = check(*profile, test, detail);
      report.outcome(test, accepted, detail);
    }
  }
}

void run_keygen(const nlohmann::json& doc, Report& report) {
  for_each_test(doc, report, [](Profile profile, const nlohmann::json& test, std::string& detail) {
    // The seed holds two 32-byte halves, passed to keygen as separate spans.
    const auto seed = hex_member(test, "seed");
    if (seed.size() != kem::kSeedLen) {
      detail = "seed length";
      return false;
    }
    const auto pair = kem::internal::keygen(profile, std::span<const std::uint8_t, 32>(seed.data(), 32),
                                            std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
    // A mismatch returns false, so it is recorded as a refusal: a "valid" test then fails, with
    // the detail.
    if (!same(pair.encapsulation_key, hex_member(test, "ek"))) {
      detail = "ek differs";
      return false;
    }
    if (!same(pair.decapsulation_key.bytes(), hex_member(test, "dk"))) {
      detail = "dk differs";
      return false;
    }
    return true;
  });
}

void run_decaps(const nlohmann::json& doc, Report& report) {
  for_each_test(doc, report, [](Profile profile, const nlohmann::json& test, std::string& detail) {
    const auto seed = hex_member(test, "seed");
    const auto c = hex_member(test, "c");
    // Decapsulation straight from the seed is the path the product uses; its error text becomes
    // the detail.
    auto shared = kem::decapsulate(profile, seed, c);
    if (!shared.ok()) {
      detail = shared.error().to_string();
      return false;
    }
    if (!same(shared->bytes(), hex_member(test, "K"))) {
      detail = "K differs";
      return false;
    }
    // The expanded form must agree: the same ek from the seed, the same K from dk.
    const auto pair = kem::internal::keygen(profile, std::span<const std::uint8_t, 32>(seed.data(), 32),
                                            std::span<const std::uint8_t, 32>(seed.data() + 32, 32));
    const auto ek = hex_member(test, "ek");
    // An empty ek means the file gives none, so the comparison is skipped.
    if (!ek.empty() && !same(pair.encapsulation_key, ek)) {
      detail = "ek differs";
      return false;
    }
    auto expanded = kem::internal::decaps(profile, pair.decapsulation_key.bytes(), c);
    if (!expanded.ok() || !same(expanded->bytes(), shared->bytes())) {
      detail = "decapsulation with the expanded key differs";
      return false;
    }
    return true;
  });
}

void run_encaps(const nlohmann::json& doc, Report& report) {
  for_each_test(doc, report, [](Profile profile, const nlohmann::json& test, std::string& detail) {
    const auto m = hex_member(test, "m");
    // A wrong-length m throws, so the whole file counts as malformed rather than this test as
    // refused.
    if (m.size() != 32) throw std::runtime_error("m is not 32 bytes");
    // Encapsulation uses the test's fixed m, so the ciphertext and shared secret must match the
    // file exactly.
    auto enc = kem::internal::encaps(profile, hex_member(test, "ek"), std::span<const std::uint8_t, 32>(m.data(), 32));
    if (!enc.ok()) {
      detail = enc.error().to_string();
      return false;
    }
    if (!same(enc->ciphertext, hex_member(test, "c"))) {
      detail = "c differs";
      return false;
    }
    if (!same(enc->shared_secret.bytes(), hex_member(test, "K"))) {
      detail = "K differs";
      return false;
    }
    return true;
  });
}

// One registrar each for the key generation, decapsulation and encapsulation schemas.
const Registrar kKeygen("mlkem_keygen_seed_test_schema.json", &run_keygen);
const Registrar kDecaps("mlkem_test_schema.json", &run_decaps);
const Registrar kEncaps("mlkem_encaps_test_schema.json", &run_encaps);

}  // namespace
}  // namespace ostrel::vectors
