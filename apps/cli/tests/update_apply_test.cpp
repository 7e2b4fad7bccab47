// `ostrel update-apply` as an operator runs it: a manifest file signed with an ML-DSA-87 key
// made here, a release site on loopback, a package signed by the real minisign tool, and an
// "installed" AppImage named by $APPIMAGE.

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/testing/release_site.hpp"
#include "ostrel/update/manifest.hpp"
#include "run_cli.hpp"

namespace {

namespace testing = ostrel::testing;
using testing::read_file;
using testing::write_file;

// The manifest body that SetUp signs under key id "k", holding one stable release 0.2.0 with a
// linux x86_64 AppImage. Running 0.1.0, the gate finds it applicable. Running 0.2.0, it answers
// "no applicable update".
constexpr const char* kBody =
    R"({"schemaVersion":1,"generatedAt":1,"keyId":"k","releases":[)"
    R"({"version":{"major":0,"minor":2,"patch":0},"channel":"stable","published":1,)"
    R"("artifacts":[{"platform":"linux","arch":"x86_64","format":"appimage","url":"https://r.example/o.AppImage",)"
    R"("size":1,"sha512":"s"}]}]})";

// Each test gets a fresh scratch directory named after the test, a fresh minisign key and its own
// loopback server.
class UpdateApplyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test makes a new ML-DSA key. Only its hex public key, passed as --pinned-key, verifies
    // the manifest, so a run without --pinned-key is refused.
    const auto key = ostrel::sig::ultra::generate();
    auto signed_manifest = ostrel::update::SignedManifest::sign(key.secret.bytes(), kBody, "k");
    ASSERT_TRUE(signed_manifest.ok());
    write_file(dir_ / "manifest.json", *signed_manifest->to_json());
    pinned_key_ = ostrel::hex::encode(key.public_key);

    minisign_.generate("release");
    package_ = "new AppImage 0.2.0\n" + std::string(20000, 'n');
    server_.put("/pkg", package_);
    // Passed to the child as $APPIMAGE. Every failing run must leave this file's old content in
    // place.
    installed_ = (dir_ / "Ostrel.AppImage").string();
    write_file(installed_, "old AppImage 0.1.0");
    ::chmod(installed_.c_str(), 0755);
  }

  // The options that point the command at this test's keys and release site.
  std::vector<std::string> args(const std::string& running = "0.1.0") {
    // The manifest path comes last, after the options. The default running version 0.1.0 is below
    // the manifest's 0.2.0.
    return {"update-apply",      "--pinned-key", pinned_key_, "--endpoint", server_.url("/release.json"),
            "--minisign-pubkey", minisign_.pubkey_base64("release"), "--version", running,
            (dir_ / "manifest.json").string()};
  }
  Outcome run(const std::vector<std::string>& a) { return run_cli(a, "", {"APPIMAGE=" + installed_}); }

  // dir_ is declared first because members are initialised in declaration order, and minisign_
  // uses dir_.path().
  testing::ScratchDir dir_{std::string("cli-apply-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  testing::Minisign minisign_{dir_.path()};
  testing::HttpServer server_;
  std::string pinned_key_;
  std::string package_;
  std::string installed_;
};

TEST_F(UpdateApplyCli, InstallsIntoTheAppImageAndPrintsTheOutcome) {
  // The release document names /pkg and carries the real minisign signature of package_ for 0.2.0.
  server_.put("/release.json", testing::release_document("0.2.0", server_.url("/pkg"),
                                                         minisign_.sign(package_, "release", "0.2.0")));
  const Outcome o = run(args());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, (std::vector<std::string>{"installed 0.2.0 (ML-DSA gate + minisign both verified)"}));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_file(installed_), package_);
}

TEST_F(UpdateApplyCli, OutcomesAndFailuresGoToTheirStreams) {
  // /gone is never put, so the download gets a 404: exit 1, nothing on standard output, and the
  // status text on standard error.
  server_.put("/release.json", testing::release_document("0.2.0", server_.url("/gone"),
                                                         minisign_.sign(package_, "release", "0.2.0")));
  const Outcome missing = run(args());
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_EQ(missing.err, "install failed: Download request failed with status: 404\n");

  const Outcome none = run(args("0.2.0"));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, (std::vector<std::string>{"no install: no applicable update"}));

  // The built-in release key did not sign this manifest.
  const Outcome refused = run({"update-apply", (dir_ / "manifest.json").string()});
  EXPECT_EQ(refused.status, 1);
  // rfind(text, 0) == 0 checks that the error text begins with this prefix.
  EXPECT_EQ(refused.err.rfind("refused: manifest ML-DSA signature did NOT verify", 0), 0u) << refused.err;

  EXPECT_EQ(read_file(installed_), "old AppImage 0.1.0");
}

TEST(UpdateApplyCliUsage, BadCommandLinesExitTwo) {
  // The cases cover a missing manifest, an option without a value, an unknown option, a version
  // that does not parse, a repeated option and an unreadable manifest. Each must exit 2 with the
  // command's prefix.
  const std::vector<std::vector<std::string>> cases = {
      {"update-apply"},
      {"update-apply", "--endpoint"},
      {"update-apply", "--colour", "x.json"},
      {"update-apply", "--version", "one", "x.json"},
      {"update-apply", "--version", "0.1.0", "--version", "0.2.0", "x.json"},
      {"update-apply", "/nonexistent/manifest.json"},
  };
  for (const auto& c : cases) {
    const Outcome o = run_cli(c);
    EXPECT_EQ(o.status, 2) << c.back();
    EXPECT_EQ(o.err.rfind("ostrel update-apply: ", 0), 0u) << o.err;
  }
  // Help goes to standard output with status 0, unlike the usage errors above.
  const Outcome help = run_cli({"update-apply", "--help"});
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out[0], "Usage: ostrel update-apply [options] MANIFEST_FILE");
}

}  // namespace
