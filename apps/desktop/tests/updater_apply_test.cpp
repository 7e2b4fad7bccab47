// update_apply end to end: manifests signed with ML-DSA-87 keys made here, a release site on
// loopback, packages signed by the real minisign tool, and a temporary "installed" AppImage.

#include "ostrel/desktop/updater/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/testing/release_site.hpp"
#include "ostrel/update/manifest.hpp"

namespace ostrel::updater {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Contents of the installed AppImage before any update; every test that expects no install checks
// the file still holds exactly this.
constexpr const char* kOldAppImage = "old AppImage 0.1.0";
// The whole success text `update_apply` reports once the manifest gate and the minisign check have
// both passed.
constexpr const char* kInstalled = "installed 0.2.0 (ML-DSA gate + minisign both verified)";

// A stable 0.2.0 for Linux x86-64 offered to `rollout` percent of the installations.
std::string manifest_body(int rollout) {
  // The artifact's url, size and sha512 are not what gets fetched: the success test sees only
  // "/release.json" and "/pkg" requested, so the package comes from the release document on the
  // loopback server.
  return R"({"schemaVersion":1,"generatedAt":1,"keyId":"k","releases":[)"
         R"({"version":{"major":0,"minor":2,"patch":0},"channel":"stable","published":1,"rollout":)" +
         std::to_string(rollout) +
         R"(,"artifacts":[{"platform":"linux","arch":"x86_64","format":"appimage","url":"https://r.example/o.AppImage",)"
         R"("size":1,"sha512":"s"}]}]})";
}

// Each test gets its own scratch directory named after the test, fresh ML-DSA and minisign keys,
// and its own loopback HTTP server.
class UpdateApply : public ::testing::Test {
 protected:
  void SetUp() override {
    release_key_ = sig::ultra::generate();
    minisign_.generate("release");
    minisign_.generate("other");
    // The package is 19 + 50000 = 50019 bytes, large enough that a download is more than a single
    // tiny read.
    package_ = "new AppImage 0.2.0\n" + std::string(50000, 'n');
    installed_ = dir_ / "Ostrel.AppImage";
    // The installed file is made executable (0755) so the success test can check the replacement
    // keeps that mode.
    write_file(installed_, kOldAppImage);
    ::chmod(installed_.c_str(), 0755);
    // Only the package is served here; "/release.json" stays absent until a test calls `publish`.
    server_.put("/pkg", package_);
  }

  std::string manifest(const std::string& body, const sig::SigKeypair& key) {
    // The key id "k" matches the `keyId` written into `manifest_body`.
    auto signed_manifest = update::SignedManifest::sign(key.secret.bytes(), body, "k");
    EXPECT_TRUE(signed_manifest.ok());
    return *signed_manifest->to_json();
  }
  // Full rollout, signed by the key that `settings` pins, so this manifest passes the gate unless
  // the running version says otherwise.
  std::string manifest(int rollout = 100) { return manifest(manifest_body(rollout), release_key_); }

  void publish(const std::string& version, const std::string& signature, const std::string& path = "/pkg") {
    // Overwrites any earlier release document, so a later `publish` decides what the next
    // `update_apply` sees.
    server_.put("/release.json", testing::release_document(version, server_.url(path), signature));
  }

  // Pins the ML-DSA release key and trusts only the "release" minisign key; "other" exists solely
  // to sign packages that must be refused.
  ApplySettings settings(const std::string& running = "0.1.0") {
    ApplySettings s;
    s.pinned_key_hex = hex::encode(release_key_.public_key);
    s.client.version = update::Version::parse(running).value();
    s.client.device_id = "ostrel-test-device";
    s.facility = {.endpoint = server_.url("/release.json"),
                  .pubkey_base64 = minisign_.pubkey_base64("release"),
                  .current_version = running,
                  .target = shell::InstallTarget{shell::InstallTarget::Kind::AppImage, installed_}};
    return s;
  }

  // Declaration order matters: `minisign_` is built from `dir_.path()`, and members are
  // initialised in the order declared.
  testing::ScratchDir dir_{std::string("apply-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  testing::Minisign minisign_{dir_.path()};
  testing::HttpServer server_;
  sig::SigKeypair release_key_;
  std::string package_;
  fs::path installed_;
};

TEST_F(UpdateApply, SignedUpdateIsInstalledAfterBothChecks) {
  publish("0.2.0", minisign_.sign(package_, "release", "0.2.0"));
  const ApplyResult r = update_apply(manifest(), settings());
  EXPECT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, kInstalled);
  EXPECT_EQ(read_file(installed_), package_);
  struct stat st;
  ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Exactly two requests, release document first, then the package.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/release.json", "/pkg"}));
}

// Every case here is settled by the manifest gate, so the server must see no request at all and
// the old AppImage must remain.
TEST_F(UpdateApply, TheGateDecidesBeforeTheNetworkIsUsed) {
  publish("0.2.0", minisign_.sign(package_, "release", "0.2.0"));
  const sig::SigKeypair stranger = sig::ultra::generate();
  struct Case {
    const char* what;
    std::string manifest;
    std::string running;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"signed by another key", manifest(manifest_body(100), stranger), "0.1.0", false,
       "refused: " + std::string(kRefusal)},
      {"already at the newest version", manifest(), "0.2.0", true, "no install: " + std::string(kNoApplicableUpdate)},
      {"not in the rollout wave yet", manifest(0), "0.1.0", true, "no install: " + std::string(kDeferredMessage)},
  };
  for (const auto& c : cases) {
    const ApplyResult r = update_apply(c.manifest, settings(c.running));
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
  // Text that is not JSON is refused with the parser's detail after a fixed prefix, so only the
  // prefix is compared.
  const ApplyResult garbage = update_apply("{not json", settings());
  EXPECT_FALSE(garbage.ok);
  EXPECT_EQ(garbage.text.rfind("refused: manifest did not parse: ", 0), 0u) << garbage.text;

  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(read_file(installed_), kOldAppImage);
}

TEST_F(UpdateApply, FacilityFailuresArriveWithTheirPrefix) {
  std::string altered = package_;
  // Flips the low bit of byte 7 ('I' in "AppImage" becomes 'H'), leaving the length unchanged
  // while `good` still signs the original.
  altered[7] ^= 1;
  const std::string good = minisign_.sign(package_, "release", "0.2.0");
  struct Case {
    const char* what;
    std::function<void(ApplySettings&)> arrange;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no package-signing key", [](ApplySettings& s) { s.facility.pubkey_base64 = "bm90IGEga2V5"; }, false,
       "updater unavailable: invalid updater public key: "},
      {"no release document", [&](ApplySettings& s) { s.facility.endpoint = server_.url("/none.json"); }, false,
       "plumbing check failed: release document request failed with status: 404"},
      {"nothing newer", [&](ApplySettings&) { publish("0.1.0", minisign_.sign(package_, "release", "0.1.0")); }, true,
       "plumbing reports nothing to install"},
      {"package missing", [&](ApplySettings&) { publish("0.2.0", good, "/missing.AppImage"); }, false,
       "install failed: Download request failed with status: 404"},
      {"package altered by one byte",
       [&](ApplySettings&) {
         server_.put("/altered", altered);
         publish("0.2.0", good, "/altered");
       },
       false, "install failed: package signature verification failed"},
      {"package signed by another key",
       [&](ApplySettings&) { publish("0.2.0", minisign_.sign(package_, "other", "0.2.0")); }, false,
       "install failed: the package was signed with a different key"},
      {"package signed for another version",
       [&](ApplySettings&) { publish("0.2.0", minisign_.sign(package_, "release", "0.3.0")); }, false,
       "install failed: the package signature is for version 0.3.0, not 0.2.0"},
  };
  for (const auto& c : cases) {
    // Republished before each case because "nothing newer" and others overwrite "/release.json".
    publish("0.2.0", good);
    ApplySettings s = settings();
    c.arrange(s);
    // The default manifest always passes the gate, so every outcome here comes from the release
    // facility.
    const ApplyResult r = update_apply(manifest(), s);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    // The key reader's own detail follows the "updater unavailable" prefix.
    EXPECT_EQ(r.text.substr(0, c.text.size()), c.text) << c.what << ": " << r.text;
    // No failure, nor the ok "nothing newer" case, may touch the installed file.
    EXPECT_EQ(read_file(installed_), kOldAppImage) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::updater
