/*
 * Tests for the release tool's command line, run in-process through run() with string streams so
 * each test sees exactly what went to stdout and stderr and which exit code came back. Each test
 * gets a fresh temporary folder for seeds, bodies and envelopes, which TearDown deletes. The tests
 * cover four things: the seed file keygen writes and the key it prints; the sign-then-verify round
 * trip, where the body comes back unchanged; refusal of tampered envelopes; and the error text and
 * exit code for unusable input and bad command lines. When built with OSTREL_TEST_WITH_GATE, the
 * same envelopes also go through the installation's gate, which must reach the same verdict.
 */
#include "release_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/update/manifest.hpp"
#ifdef OSTREL_TEST_WITH_GATE
#include "ostrel/desktop/updater/gate.hpp"
#endif

namespace ostrel::release {
namespace {

namespace fs = std::filesystem;

// The exact stderr text verify must print for every tampered case; the gate's message must equal
// it minus the trailing newline.
constexpr const char* kRefusal =
    "manifest ML-DSA signature did NOT verify against the pinned release key \xe2\x80\x94 refusing\n";

// A manifest body as an operator would write it: several lines, an escape, a final newline.
constexpr const char* kBody =
    "{\r\n  \"schemaVersion\": 1, \"generatedAt\": 1765584000, \"keyId\": \"rel\\u0031\",\n"
    "  \"releases\": [{\"version\": {\"major\": 0, \"minor\": 2, \"patch\": 0}, \"channel\": \"stable\",\n"
    "    \"published\": 1765584000, \"notes\": \"caf\xc3\xa9\",\n"
    "    \"artifacts\": [{\"platform\": \"linux\", \"arch\": \"x86_64\", \"format\": \"deb\",\n"
    "      \"url\": \"https://r.example/ostrel_0.2.0_amd64.deb\", \"size\": 123, \"sha512\": \"abcd\"}]}]\n}\n";

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Calls run() with fresh streams so each invocation's output is isolated from earlier calls.
ToolRun tool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

class ReleaseTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be a writable array: mkdtemp replaces the XXXXXX in place, and dir_ takes the result.
    char tmpl[] = "/tmp/ostrel-release-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& data) const {
    // Binary mode keeps kBody's \r\n byte for byte; the temporary stream closes, and so flushes,
    // at the end of the statement.
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // keygen into `name`; the printed verifying key (without the newline).
  std::string keygen(const std::string& name) const {
    const ToolRun r = tool({"keygen", "--out", path(name)});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    // Drops the trailing newline; if keygen failed, out is empty and size() - 1 wraps to npos, so
    // substr yields the empty string.
    return r.out.substr(0, r.out.size() - 1);
  }

  fs::path dir_;
};

TEST_F(ReleaseTool, KeygenWritesAPrivateSeedAndPrintsItsVerifyingKey) {
  const ToolRun r = tool({"keygen", "--out", path("seed")});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  const std::string seed = read("seed");
  // The seed file holds the raw 32-byte seed, not hex.
  ASSERT_EQ(seed.size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path("seed").c_str(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::array<std::uint8_t, 32> xi{};
  std::memcpy(xi.data(), seed.data(), 32);
  // Expanding the same seed under the ULTRA profile must give exactly the key that was printed.
  const auto expanded = sig::internal::keygen(Profile::ULTRA, xi);
  EXPECT_EQ(r.out, hex::encode(expanded.public_key) + "\n");
  // 5185 = 2592 key bytes as 5184 hex digits, plus the newline.
  EXPECT_EQ(r.out.size(), 5185u);
  const std::string seed_hex = hex::encode(std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), 32));
  // Stdout must not carry the seed, even as hex.
  EXPECT_EQ(r.out.find(seed_hex), std::string::npos);
  EXPECT_TRUE(r.err.empty());

  // An existing file may be the only copy of a key: never replaced.
  const ToolRun again = tool({"keygen", "--out", path("seed")});
  // A second keygen to the same path fails with the system's "File exists" text and leaves the
  // first seed untouched.
  EXPECT_EQ(again.code, kExitFailed);
  EXPECT_NE(again.err.find("File exists"), std::string::npos) << again.err;
  EXPECT_EQ(read("seed"), seed);
}

TEST_F(ReleaseTool, SignedEnvelopeVerifiesAndCarriesTheBodyExactly) {
  const std::string pub = keygen("seed");
  write("body.json", kBody);
  // sign prints the envelope on stdout; it is saved so that verify can read it from a file.
  const ToolRun s = tool({"sign", "--key", path("seed"), "--key-id", "release-2026", path("body.json")});
  ASSERT_EQ(s.code, kExitOk) << s.err;
  write("signed.json", s.out);

  auto envelope = update::SignedManifest::from_json(s.out);
  ASSERT_TRUE(envelope.ok()) << envelope.error().to_string();
  // The body is carried as the exact input string, \r\n and escape included, not as re-serialized
  // JSON.
  EXPECT_EQ(envelope->body, kBody);
  EXPECT_EQ(envelope->key_id, "release-2026");
  EXPECT_EQ(envelope->profile, Profile::ULTRA);
  // The signature is hex, so it has two characters per signature byte.
  EXPECT_EQ(envelope->signature.size(), 2 * sig::signature_len(Profile::ULTRA));

  const ToolRun v = tool({"verify", "--pubkey", pub, path("signed.json")});
  EXPECT_EQ(v.code, kExitOk) << v.err;
  EXPECT_EQ(v.out, "signature OK: key id \"release-2026\", profile ULTRA\n");

#ifdef OSTREL_TEST_WITH_GATE
  // The installation's gate, pinning that key, lets the release through.
  const auto outcome = updater::gate(s.out, pub, updater::this_install("ostrel-0123456789abcdef"));
  EXPECT_TRUE(outcome.signature_ok);
  // The gate treats kBody's 0.2.0 stable release as an optional update and picks its only
  // artifact's URL.
  EXPECT_EQ(outcome.status, updater::GateStatus::Optional);
  EXPECT_EQ(outcome.target, "0.2.0");
  EXPECT_EQ(outcome.artifact_url, "https://r.example/ostrel_0.2.0_amd64.deb");
#endif
}

TEST_F(ReleaseTool, TamperedEnvelopesAreRefused) {
  const std::string pub = keygen("seed");
  // A second key supplies the wrong-key case.
  const std::string other_pub = keygen("other-seed");
  write("body.json", kBody);
  const ToolRun s = tool({"sign", "--key", path("seed"), "--key-id", "k", path("body.json")});
  ASSERT_EQ(s.code, kExitOk) << s.err;
  const update::SignedManifest good = *update::SignedManifest::from_json(s.out);

  struct Case {
    const char* what;
    update::SignedManifest envelope;
    std::string key;
  };
  // Copies the good envelope and applies one mutation, so each case differs from it in exactly one
  // way.
  auto with = [&](auto&& change) {
    update::SignedManifest e = good;
    change(e);
    return e;
  };
  // Every case must give the same refusal, so a malformed signature is not reported differently
  // from a wrong key or an altered body.
  const std::vector<Case> cases = {
      {"another key", good, other_pub},
      // insert(pos, count, char): g++ 12 at -O3 reports a false overlap (-Wrestrict, GCC bug
      // 105329) for insert(pos, " ").
      {"body changed by one space", with([](auto& e) { e.body.insert(e.body.find(':') + 1, 1, ' '); }), pub},
      {"profile STRONG", with([](auto& e) { e.profile = Profile::STRONG; }), pub},
      {"odd-length signature", with([](auto& e) { e.signature.pop_back(); }), pub},
      {"non-hex signature", with([](auto& e) { e.signature.back() = 'x'; }), pub},
  };
  for (const auto& c : cases) {
    // Each case is re-serialized and verified from a file, the same way an installation receives
    // it.
    write("tampered.json", *c.envelope.to_json());
    const ToolRun v = tool({"verify", "--pubkey", c.key, path("tampered.json")});
    EXPECT_EQ(v.code, kExitFailed) << c.what;
    EXPECT_EQ(v.err, kRefusal) << c.what;
    EXPECT_TRUE(v.out.empty()) << c.what;
#ifdef OSTREL_TEST_WITH_GATE
    const auto outcome = updater::gate(*c.envelope.to_json(), c.key, updater::this_install("d"));
    EXPECT_EQ(outcome.status, updater::GateStatus::Rejected) << c.what;
    EXPECT_EQ(outcome.message + "\n", kRefusal) << c.what;
#endif
  }
}

TEST_F(ReleaseTool, RefusesWhatCannotBeSignedOrRead) {
  keygen("seed");
  write("body.json", kBody);
  // One byte short of a seed.
  write("short-seed", std::string(31, 'k'));
  write("not-a-manifest.json", R"({"schemaVersion":1,"generatedAt":0,"keyId":"k"})");
  // The byte 0xFF never occurs in UTF-8.
  write("not-utf8.json", "{\"a\":\"\xff\"}");
  write("garbage.json", "not json");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_starts;
  };
  // Each error is matched by prefix only, so trailing detail can vary.
  const std::vector<Case> cases = {
      {{"sign", "--key", path("short-seed"), "--key-id", "k", path("body.json")}, kExitFailed,
       "key file " + path("short-seed") + " does not hold a 32-byte seed"},
      {{"sign", "--key", path("missing"), "--key-id", "k", path("body.json")}, kExitFailed,
       "cannot open key file " + path("missing") + ": No such file or directory"},
      {{"sign", "--key", path("seed"), "--key-id", "k", path("not-a-manifest.json")}, kExitFailed,
       path("not-a-manifest.json") + " is not a valid manifest: decode: missing field `releases` at line 1 column 47"},
      {{"sign", "--key", path("seed"), "--key-id", "k", path("not-utf8.json")}, kExitFailed,
       path("not-utf8.json") + " is not UTF-8 text"},
      {{"sign", "--key", path("seed"), path("body.json")}, kExitUsage, "sign takes --key SEED_FILE --key-id ID"},
      {{"verify", "--pubkey", "abc", path("body.json")}, kExitUsage, "verifying key is not valid hex: Odd number of digits"},
      {{"verify", "--pubkey", "00", path("garbage.json")}, kExitFailed,
       "manifest did not parse: decode: expected ident at line 1 column 2"},
      {{"keygen"}, kExitUsage, "keygen takes exactly --out SEED_FILE"},
      {{"keygen", "--out", path("a"), "--out", path("b")}, kExitUsage, "option --out given twice"},
      {{"frobnicate"}, kExitUsage, "unknown command \"frobnicate\""},
      {{}, kExitUsage, "usage:"},
  };
  for (const auto& c : cases) {
    const ToolRun r = tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err_starts)) << r.err;
    // No case may write anything to stdout.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The duplicate --out is rejected before any file is created.
  EXPECT_FALSE(fs::exists(path("a")));
}

}  // namespace
}  // namespace ostrel::release
