/*
 * Tests gate(). It takes signed manifest text, a pinned public key in hex and the install's
 * ClientState, and returns a GateOutcome. The file also tests to_json's output and the update_gate
 * and update_feed_url commands, both directly and through dispatch. body() builds a single stable
 * release with one Windows and one Linux artifact, a rollout percentage and minSupported floors.
 * The Gate fixture makes two ultra keypairs once per suite and signs bodies with either one.
 * Outcomes are compared as whole JSON strings, so key order and null fields are part of what is
 * checked.
 */
#include "ostrel/desktop/updater/gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/updater/commands.hpp"
#include "ostrel/update/manifest.hpp"
#include "ostrel/update/release_settings.hpp"

namespace ostrel::updater {
namespace {

// A manifest body with one release and the given floors.
std::string body(const std::string& version_json, int rollout, const std::string& floors = "[]",
                 const std::string& arch = "x86_64") {
  // Only the Linux artifact's arch can vary. Setting it to "aarch64" leaves no artifact for this
  // x86_64 Linux install, which is how tests get "nothing newer".
  return R"({"schemaVersion":1,"generatedAt":1765584000,"keyId":"test","releases":[{"version":)" + version_json +
         R"(,"channel":"stable","published":1765584000,"rollout":)" + std::to_string(rollout) +
         R"(,"artifacts":[{"platform":"windows","arch":"x86_64","format":"msi","url":"https://r.example/w.msi","size":9,"sha512":"ww"},)"
         R"({"platform":"linux","arch":")" + arch +
         R"(","format":"deb","url":"https://r.example/o.deb","size":9,"sha512":"aabb"}]}],"minSupported":)" + floors +
         "}";
}
const std::string kV020 = R"({"major":0,"minor":2,"patch":0})";
const std::string kV010 = R"({"major":0,"minor":1,"patch":0})";

class Gate : public ::testing::Test {
 protected:
  // The keypairs are generated once per suite and held through static raw pointers.
  // TearDownTestSuite deletes both.
  static void SetUpTestSuite() {
    key_ = new sig::SigKeypair(sig::ultra::generate());
    other_ = new sig::SigKeypair(sig::ultra::generate());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
  }

  static std::string signed_with(const sig::SigKeypair& kp, const std::string& b) {
    auto e = update::SignedManifest::sign(kp.secret.bytes(), b, "test-key");
    EXPECT_TRUE(e.ok());
    return *e->to_json();
  }
  static std::string pinned() { return hex::encode(key_->public_key); }
  // The install described is this build, as this_install reports it, under the given device id.
  // The default id "dev-79" is used by most cases.
  static GateOutcome run(const std::string& manifest, const std::string& device = "dev-79") {
    return gate(manifest, pinned(), this_install(device));
  }

  static sig::SigKeypair* key_;
  static sig::SigKeypair* other_;
};
sig::SigKeypair* Gate::key_ = nullptr;
sig::SigKeypair* Gate::other_ = nullptr;

TEST_F(Gate, EveryVerifiedOutcome) {
  struct Case {
    const char* what;
    std::string body;
    std::string device;
    const char* json;
  };
  // "dev-79" has rollout position 1 and "dev-74" position 0, so rollout 1 admits only dev-74. A
  // floor above the current build makes the update mandatory even at rollout 0. A deferred update
  // names its target but withholds the URL and hash. A floor with no artifact to move to gives
  // unsupported.
  const std::vector<Case> cases = {
      {"optional", body(kV020, 100), "dev-79",
       R"({"signature_ok":true,"status":"optional","target":"0.2.0","artifact_url":"https://r.example/o.deb",)"
       R"("artifact_sha512":"aabb","may_install":true,"mandatory":false,"message":"optional update available"})"},
      {"mandatory below the floor, whatever the rollout", body(kV020, 0, R"([{"platform":"linux","version":{"major":0,"minor":2,"patch":0}}])"),
       "dev-79",
       R"({"signature_ok":true,"status":"mandatory","target":"0.2.0","artifact_url":"https://r.example/o.deb",)"
       R"("artifact_sha512":"aabb","may_install":true,"mandatory":true,)"
       R"("message":"mandatory update: current build is below the security floor"})"},
      {"deferred outside the rollout (position 1, rollout 1)", body(kV020, 1), "dev-79",
       R"({"signature_ok":true,"status":"deferred","target":"0.2.0","artifact_url":null,"artifact_sha512":null,)"
       R"("may_install":false,"mandatory":false,)"
       R"("message":"update available but this device is not in the current rollout wave yet"})"},
      {"inside the rollout (position 0, rollout 1)", body(kV020, 1), "dev-74",
       R"({"signature_ok":true,"status":"optional","target":"0.2.0","artifact_url":"https://r.example/o.deb",)"
       R"("artifact_sha512":"aabb","may_install":true,"mandatory":false,"message":"optional update available"})"},
      {"up to date: nothing newer", body(kV010, 100), "dev-79",
       R"({"signature_ok":true,"status":"up_to_date","target":null,"artifact_url":null,"artifact_sha512":null,)"
       R"("may_install":false,"mandatory":false,"message":"no applicable update"})"},
      {"unsupported: below the floor with nowhere to go",
       body(kV020, 100, R"([{"platform":"linux","version":{"major":0,"minor":2,"patch":0}}])", "aarch64"), "dev-79",
       R"({"signature_ok":true,"status":"unsupported","target":null,"artifact_url":null,"artifact_sha512":null,)"
       R"("may_install":false,"mandatory":false,"message":"no applicable update"})"},
  };
  for (const auto& c : cases) {
    const GateOutcome o = run(signed_with(*key_, c.body), c.device);
    EXPECT_EQ(to_json(o).dump(), c.json) << c.what;
  }
}

TEST_F(Gate, FloorDecidesBetweenUpToDateAndUnsupported) {
  // Nothing newer for this build in each case (the only release is for aarch64).
  struct Case {
    const char* floors;
    GateStatus want;
  };
  // The floor test is strictly "below". A floor equal to the current version, a floor for another
  // platform or no floor leaves the build up to date. A prerelease floor of 0.1.0-rc ranks below
  // 0.1.0, so it does not count against it.
  const std::vector<Case> cases = {
      {R"([{"platform":"linux","version":{"major":0,"minor":2,"patch":0}}])", GateStatus::Unsupported},
      {R"([{"platform":"linux","version":{"major":0,"minor":1,"patch":0}}])", GateStatus::UpToDate},  // equal
      {R"([{"platform":"windows","version":{"major":9,"minor":0,"patch":0}}])", GateStatus::UpToDate},
      {R"([])", GateStatus::UpToDate},
      {R"([{"platform":"linux","version":{"major":0,"minor":1,"patch":0}},)"
       R"({"platform":"linux","version":{"major":0,"minor":9,"patch":0}}])",
       GateStatus::UpToDate},  // only the first linux entry counts
      {R"([{"platform":"linux","version":{"major":0,"minor":1,"patch":0,"pre":["rc"]}}])", GateStatus::UpToDate},
  };
  for (const auto& c : cases) {
    const GateOutcome o = run(signed_with(*key_, body(kV020, 100, c.floors, "aarch64")));
    EXPECT_EQ(o.status, c.want) << c.floors;
    EXPECT_TRUE(o.signature_ok);
    EXPECT_FALSE(o.may_install);
    EXPECT_EQ(o.message, kNoApplicableUpdate);
  }
}

TEST_F(Gate, RejectsBadKeysEnvelopesAndSignatures) {
  const std::string good = signed_with(*key_, body(kV020, 100));
  auto envelope = *update::SignedManifest::from_json(good);
  // Each edited case copies the valid envelope and changes one field. Any rejection therefore
  // comes from that single change.
  auto edited = [&](auto&& change) {
    update::SignedManifest e = envelope;
    change(e);
    return *e.to_json();
  };
  // An envelope whose ML-DSA-44 signature is valid under its own (smaller) key: the pinned
  // ML-DSA-87 key admits none of it.
  const sig::SigKeypair small = sig::base::generate();
  // This signature really is valid under the small key. Its refusal shows that the pinned ULTRA
  // key and its parameter set are required, not merely a self-consistent envelope.
  update::SignedManifest base_env = envelope;
  base_env.profile = Profile::BASE;
  base_env.signature = hex::encode(*sig::base::sign(
      small.secret.bytes(), std::span(reinterpret_cast<const std::uint8_t*>(base_env.body.data()), base_env.body.size())));

  // Every signature-level failure gets the same kRefusal text, while bad keys and unparsable
  // envelopes keep their specific messages.
  const std::string refusal(kRefusal);
  struct Case {
    const char* what;
    std::string manifest;
    std::string key;
    std::string message;
  };
  // The last case has a valid signature over a body that is not a manifest. It still gets the
  // refusal text, not a parse message.
  const std::vector<Case> cases = {
      {"odd-length key", good, pinned() + "a", "pinned key is not valid hex: Odd number of digits"},
      {"non-hex key", good, "zz" + pinned(), "pinned key is not valid hex: Invalid character 'z' at position 0"},
      {"empty manifest", "", pinned(), "manifest did not parse: decode: EOF while parsing a value at line 1 column 1"},
      {"not an envelope", R"({"body":"x"})", pinned(),
       "manifest did not parse: decode: missing field `keyId` at line 1 column 12"},
      {"signed by another key", signed_with(*other_, body(kV020, 100)), pinned(), refusal},
      // insert(pos, count, char): g++ 12 at -O3 reports a false overlap (-Wrestrict, GCC bug
      // 105329) for insert(pos, " ").
      {"body changed by one space", edited([](auto& e) { e.body.insert(1, 1, ' '); }), pinned(), refusal},
      {"profile STRONG", edited([](auto& e) { e.profile = Profile::STRONG; }), pinned(), refusal},
      {"odd-length signature", edited([](auto& e) { e.signature.pop_back(); }), pinned(), refusal},
      {"non-hex signature", edited([](auto& e) { e.signature[0] = 'g'; }), pinned(), refusal},
      {"truncated signature", edited([](auto& e) { e.signature.resize(e.signature.size() - 2); }), pinned(), refusal},
      {"smaller parameter set, valid under its own key", *base_env.to_json(), pinned(), refusal},
      {"valid signature over a body that is not a manifest", signed_with(*key_, R"({"schemaVersion":1})"), pinned(),
       refusal},
  };
  for (const auto& c : cases) {
    const GateOutcome o = gate(c.manifest, c.key, this_install("dev-79"));
    // Every rejection, whatever its cause, has signature_ok false, status rejected, no install,
    // and nulls for target and artifact.
    EXPECT_EQ(to_json(o).dump(),
              R"({"signature_ok":false,"status":"rejected","target":null,"artifact_url":null,"artifact_sha512":null,)"
              R"("may_install":false,"mandatory":false,"message":)" +
                  nlohmann::json(c.message).dump() + "}")
        << c.what;
  }
}

TEST_F(Gate, PinnedKeyMayCarrySurroundingSpaceAndUpperCase) {
  std::string key = pinned();
  for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Surrounding blanks and upper-case hex digits in the pinned key are accepted.
  const GateOutcome o = gate(signed_with(*key_, body(kV020, 100)), " \n" + key + "\t", this_install("dev-79"));
  EXPECT_EQ(o.status, GateStatus::Optional);
  EXPECT_TRUE(o.signature_ok);
}

TEST(UpdateCommands, FeedUrlIsTheHttpsManifestLocation) {
  // The empty argument object is accepted. The URL is built from kUpdateHost with the stable
  // channel path.
  const CommandResult r = update_feed_url(nlohmann::json::object());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, "https://" + std::string(update::kUpdateHost) + "/updates/stable/manifest.json");
}

TEST(UpdateCommands, GateCommandChecksItsArgumentAndAnswersTheOutcome) {
  // Argument errors answer ok false with a message. A gate outcome, even a rejection, answers ok
  // true with the outcome object as its value.
  const CommandResult missing = update_gate(nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `manifestJson` for command `update_gate`: missing required key manifestJson");
  const CommandResult wrong = update_gate({{"manifestJson", 5}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value,
            "invalid args `manifestJson` for command `update_gate`: invalid type: integer `5`, expected a string");

  const CommandResult empty = update_gate({{"manifestJson", ""}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value["status"], "rejected");
  EXPECT_EQ(empty.value["signature_ok"], false);
  EXPECT_TRUE(empty.value["message"].get<std::string>().starts_with("manifest did not parse: "));

  // The built-in key is not the key of this signature: refused with the refusal text.
  const sig::SigKeypair kp = sig::ultra::generate();
  auto e = update::SignedManifest::sign(kp.secret.bytes(), body(kV020, 100), "k");
  const CommandResult foreign = update_gate({{"manifestJson", *e->to_json()}});
  ASSERT_TRUE(foreign.ok);
  EXPECT_EQ(foreign.value["message"], std::string(kRefusal));
  // The keys are read in iteration order, which shows the answer keeps to_json's field order.
  std::vector<std::string> keys;
  for (auto it = foreign.value.begin(); it != foreign.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"signature_ok", "status", "target", "artifact_url", "artifact_sha512",
                                            "may_install", "mandatory", "message"}));
}

}  // namespace
}  // namespace ostrel::updater

namespace ostrel::desktop {
namespace {

// For these two commands, dispatch calls the callback before returning. got is reset between calls
// so that the second check cannot see the first answer.
TEST(UpdateCommands, AnsweredThroughTheCommandTable) {
  EXPECT_TRUE(is_command("update_gate"));
  EXPECT_TRUE(is_command("update_feed_url"));
  auto state = make_app_state();
  std::optional<CommandAnswer> got;
  dispatch(*state, "update_feed_url", nlohmann::json::object(), [&](CommandAnswer a) { got = std::move(a); });
  ASSERT_TRUE(got);  // answered at once, on this thread
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->value, std::string(update::kDefaultFeedUrl));

  got.reset();
  // "{}" parses as JSON but lacks the envelope's body field, so the command still answers ok with
  // a rejection.
  dispatch(*state, "update_gate", {{"manifestJson", "{}"}}, [&](CommandAnswer a) { got = std::move(a); });
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->value["status"], "rejected");
  EXPECT_EQ(got->value["message"], "manifest did not parse: decode: missing field `body` at line 1 column 2");
}

}  // namespace
}  // namespace ostrel::desktop
