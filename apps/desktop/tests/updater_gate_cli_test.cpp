/*
 * Drives run_update_gate_cli, the "ostrel update-gate" command line, with argument vectors and
 * string streams instead of a child process. Each fixture test signs kBody with a fresh ultra
 * keypair and writes the envelope to a temporary file. It passes that file together with the hex
 * public key as --pinned-key, and TearDown deletes the file. Exit code 0 prints a verified outcome
 * as one JSON line on out. Code 1 prints a rejected manifest, also as JSON on out. Code 2 means a
 * bad command line and writes only to err.
 */
#include "ostrel/desktop/updater/gate_cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/update/manifest.hpp"

namespace ostrel::updater {
namespace {

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

// Both streams are kept so that each test can check which stream a result went to.
CliRun cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run_update_gate_cli(args, out, err);
  return {code, out.str(), err.str()};
}

// A beta release 0.3.0 offered to half the installations, and a stable 0.2.0 for everyone.
constexpr const char* kBody =
    R"({"schemaVersion":1,"generatedAt":1,"keyId":"k","releases":[)"
    R"({"version":{"major":0,"minor":2,"patch":0},"channel":"stable","published":1,)"
    R"("artifacts":[{"platform":"linux","arch":"x86_64","format":"deb","url":"https://r.example/s.deb","size":1,"sha512":"s"}]},)"
    R"({"version":{"major":0,"minor":3,"patch":0},"channel":"beta","published":1,"rollout":50,)"
    R"("artifacts":[{"platform":"linux","arch":"universal","format":"tarball","url":"https://r.example/b.tgz","size":1,"sha512":"b"}]}]})";

class UpdateGateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    kp_ = sig::ultra::generate();
    auto e = update::SignedManifest::sign(kp_.secret.bytes(), kBody, "k");
    ASSERT_TRUE(e.ok());
    // mkstemp replaces the XXXXXX in this array in place and creates the file. The descriptor is
    // closed at once because the file is then rewritten by name through ofstream.
    char tmpl[] = "/tmp/ostrel-gate-cli-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    file_ = tmpl;
    std::ofstream(file_, std::ios::binary) << *e->to_json();
    key_ = hex::encode(kp_.public_key);
  }
  void TearDown() override { std::remove(file_.c_str()); }

  sig::SigKeypair kp_;
  std::string file_;
  std::string key_;
};

TEST_F(UpdateGateCli, OptionsDescribeTheInstallation) {
  // Rollout positions for 0.3.0: "ostrel-a" is 33, "ostrel-f" is 78 (SHA-256 of id, 0, "0.3.0").
  struct Case {
    std::vector<std::string> extra;
    const char* status;
    const char* target;
  };
  // With no options the stable 0.2.0 release is offered. Passing --version 0.2.0 leaves nothing
  // newer. On beta, "ostrel-a" at position 33 is below rollout 50, so the update is optional. On
  // canary the beta release is still chosen, but position 78 is not below 50, so it is deferred. A
  // 0.3.0-rc.1 prerelease ranks below 0.3.0, so 0.3.0 is still offered.
  const std::vector<Case> cases = {
      {{}, "optional", "0.2.0"},
      {{"--version", "0.2.0"}, "up_to_date", nullptr},
      {{"--channel", "beta", "--device-id", "ostrel-a"}, "optional", "0.3.0"},
      {{"--channel", "canary", "--device-id", "ostrel-f"}, "deferred", "0.3.0"},
      {{"--channel", "beta", "--device-id", "ostrel-a", "--version", "0.3.0-rc.1"}, "optional", "0.3.0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--pinned-key", key_};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(file_);
    const CliRun r = cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["status"], c.status) << r.out;
    EXPECT_EQ(j["target"], c.target ? nlohmann::ordered_json(c.target) : nlohmann::ordered_json(nullptr)) << r.out;
    // Output is a single JSON object whose first key is signature_ok and which ends in a newline.
    // This pins the key order and the line framing.
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out.substr(1, 14), "\"signature_ok\"");
    EXPECT_EQ(r.out.back(), '\n');
  }
}

TEST_F(UpdateGateCli, RejectionAndBadCommandLines) {
  // The built-in key did not sign this manifest.
  const CliRun builtin = cli({file_});
  EXPECT_EQ(builtin.code, 1);
  EXPECT_EQ(nlohmann::ordered_json::parse(builtin.out)["status"], "rejected");

  // A pinned key that is bad hex is a rejection with exit 1 and JSON on out, not a command line
  // error.
  const CliRun badkey = cli({"--pinned-key", "abc", file_});
  EXPECT_EQ(badkey.code, 1);
  EXPECT_EQ(nlohmann::ordered_json::parse(badkey.out)["message"], "pinned key is not valid hex: Odd number of digits");

  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // Every usage error exits 2 with nothing on out. starts_with leaves room for more text after the
  // message. In the option cases the file "x" is never opened, because the option error is
  // reported instead of "cannot open".
  const std::vector<Case> cases = {
      {{}, "ostrel update-gate: MANIFEST_FILE is missing\n"},
      {{"--version", "1.2", "x"}, "ostrel update-gate: --version: version: missing patch in \"1.2\"\n"},
      {{"--channel", "Beta", "x"}, "ostrel update-gate: --channel must be stable, beta or canary, not \"Beta\"\n"},
      {{"--channel"}, "ostrel update-gate: option --channel needs a value\n"},
      {{"--bogus", "x"}, "ostrel update-gate: unknown option \"--bogus\"\n"},
      {{"a", "b"}, "ostrel update-gate: only one MANIFEST_FILE may be given\n"},
      {{"/nonexistent/manifest.json"}, "ostrel update-gate: cannot open /nonexistent/manifest.json\n"},
  };
  for (const auto& c : cases) {
    const CliRun r = cli(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
}

}  // namespace
}  // namespace ostrel::updater
