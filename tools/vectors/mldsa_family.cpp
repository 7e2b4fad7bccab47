// ML-DSA families: key generation and signing from the 32-byte seed (mldsa_sign_seed_schema)
// and verification (mldsa_verify_schema), for ML-DSA-44, -65 and -87.
//
// Signing cases must reproduce the expected signature byte for byte (randomized ones with
// their given rnd) and the signature must verify; cases with only mu go through external-mu
// signing; an over-long context or a seed of the wrong length must be refused.

#include <optional>
#include <string>

#include "family.hpp"
#include "ostrel/crypto/sig.hpp"

namespace ostrel::vectors {
namespace {

std::optional<Profile> profile_of(const nlohmann::json& doc) {
  const std::string alg = doc.value("algorithm", "");
  if (alg == "ML-DSA-44") return Profile::BASE;
  if (alg == "ML-DSA-65") return Profile::STRONG;
  if (alg == "ML-DSA-87") return Profile::ULTRA;
  return std::nullopt;
}

std::vector<std::uint8_t> optional_hex(const nlohmann::json& test, const char* name) {
  return test.contains(name) ? hex_member(test, name) : std::vector<std::uint8_t>{};
}

// One signing case; returns whether the implementation accepted it, with `why` set when an
// accepted case produced something other than what the file expects.
bool run_sign_case(Profile profile, const sig::internal::ExpandedKeypair& kp, std::span<const std::uint8_t> seed,
                   const nlohmann::json& test, std::string& why) {
  std::array<std::uint8_t, 32> rnd{};
  const bool randomized = test.contains("rnd");
  if (randomized) {
    const auto r = hex_member(test, "rnd");
    if (r.size() != rnd.size()) throw std::runtime_error("rnd is not 32 bytes");
    std::copy(r.begin(), r.end(), rnd.begin());
  }
  const auto expected = hex_member(test, "sig");
  const auto expected_mu = optional_hex(test, "mu");
  std::vector<std::uint8_t> signature;
  if (!test.contains("msg")) {
    // Only mu is given (FIPS 204 Sign_internal vectors).
    auto s = sig::internal::sign_mu(profile, kp.signing_key.bytes(), expected_mu, rnd);
    if (!s.ok()) return false;
    signature = std::move(s).value();
  } else {
    const auto msg = hex_member(test, "msg");
    const auto ctx = optional_hex(test, "ctx");
    auto mu = sig::internal::message_representative(profile, kp.public_key, msg, ctx);
    auto s = sig::internal::sign(profile, kp.signing_key.bytes(), msg, ctx, rnd);
    if (mu.ok() != s.ok()) {
      why = "message representative and signing disagree on the context";
      return true;
    }
    if (!s.ok()) return false;
    if (!expected_mu.empty() && mu.value() != expected_mu) why = "mu differs";
    signature = std::move(s).value();
    if (!sig::internal::verify(profile, kp.public_key, msg, ctx, signature)) why = "own signature does not verify";
    if (ctx.empty() && !randomized) {
      // The public deterministic API from the seed must give the same bytes.
      auto pub = sig::sign(profile, seed, msg);
      if (!pub.ok() || pub.value() != signature) why = "public sign differs from the expanded-key path";
    }
  }
  if (signature != expected) why = "signature differs";
  return true;
}

void run_sign_seed(const nlohmann::json& doc, Report& report) {
  const auto profile = profile_of(doc);
  if (!profile) throw std::runtime_error("unknown algorithm " + doc.value("algorithm", ""));
  for (const auto& group : doc.at("testGroups")) {
    const auto seed = hex_member(group, "privateSeed");
    if (seed.size() != sig::kSeedLen) {
      // No key can come from this seed: signing must refuse it.
      for (const auto& test : group.at("tests")) {
        const auto msg = optional_hex(test, "msg");
        auto s = sig::sign(*profile, seed, msg);
        const bool right_error = !s.ok() && s.error().detail() == "invalid ML-DSA seed length";
        report.outcome(test, s.ok() || !right_error, s.ok() ? "" : s.error().detail());
      }
      continue;
    }
    const auto kp = sig::internal::keygen(*profile, std::span<const std::uint8_t, 32>(seed.data(), 32));
    const bool key_ok = !group.at("publicKey").is_null() && kp.public_key == hex_member(group, "publicKey");
    for (const auto& test : group.at("tests")) {
      if (!key_ok) {
        report.fail(test, "public key from the seed differs");
        continue;
      }
      std::string why;
      const bool accepted = run_sign_case(*profile, kp, seed, test, why);
      if (accepted && !why.empty()) {
        report.fail(test, why);
      } else {
        report.outcome(test, accepted);
      }
    }
  }
}

void run_verify(const nlohmann::json& doc, Report& report) {
  const auto profile = profile_of(doc);
  if (!profile) throw std::runtime_error("unknown algorithm " + doc.value("algorithm", ""));
  for (const auto& group : doc.at("testGroups")) {
    const auto pk = hex_member(group, "publicKey");
    for (const auto& test : group.at("tests")) {
      const auto msg = hex_member(test, "msg");
      const auto ctx = optional_hex(test, "ctx");
      const auto signature = hex_member(test, "sig");
      const bool accepted = sig::internal::verify(*profile, pk, msg, ctx, signature);
      if (ctx.empty() && sig::verify(*profile, pk, msg, signature) != accepted) {
        report.fail(test, "public verify disagrees with the context-aware verify");
        continue;
      }
      report.outcome(test, accepted);
    }
  }
}

const Registrar sign_seed_registrar("mldsa_sign_seed_schema.json", &run_sign_seed);
const Registrar verify_registrar("mldsa_verify_schema.json", &run_verify);

}  // namespace
}  // namespace ostrel::vectors
