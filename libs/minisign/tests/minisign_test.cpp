// Signatures made by the real minisign tool, verified by our reader.

#include "ostrel/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrel::minisign {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings and bytes unchanged between the tool's output and the parser.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
// A view into s: the string must outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each test gets its own directory, named by process id and test name, with keys "a" and "b" and a
// 5014-byte package file.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-minisign-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    make_key("a");
    make_key("b");
    write_file(dir_ / "pkg", "package bytes\n" + std::string(5000, 'x'));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void run(const std::string& args) {
    const std::string cmd = std::string(OSTREL_MINISIGN_TOOL) + " " + args + " >/dev/null 2>&1";
    // ASSERT_EQ leaves only run itself on failure, and the failure message includes the command.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void make_key(const std::string& name) {
    // -W makes the key without a password so the tool never prompts; -f overwrites existing key
    // files.
    run("-G -W -f -p " + (dir_ / (name + ".pub")).string() + " -s " + (dir_ / (name + ".key")).string());
  }
  // Signs pkg with key `name`; returns the signature file's text.
  std::string sign(const std::string& name, const std::string& trusted, bool legacy = false) {
    const auto sig = dir_ / "pkg.minisig";
    // The trusted comment is wrapped in single quotes for the shell, so it must not contain a
    // quote; each call rewrites the same pkg.minisig.
    run(std::string("-S") + (legacy ? " -l" : "") + " -s " + (dir_ / (name + ".key")).string() + " -m " +
        (dir_ / "pkg").string() + " -x " + sig.string() + " -t '" + trusted + "'");
    return read_file(sig);
  }
  PublicKey key(const std::string& name) { return parse_public_key_file(read_file(dir_ / (name + ".pub"))).value(); }
  std::string package() { return read_file(dir_ / "pkg"); }

  fs::path dir_;
};

TEST_F(MinisignTool, PrehashedAndLegacySignaturesVerify) {
  // false signs with the tool's default prehashed form, true adds -l for the legacy form.
  for (bool legacy : {false, true}) {
    const auto sig = parse_signature_file(sign("a", "timestamp:1\tfile:pkg\tversion:0.2.0", legacy));
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->algorithm, legacy ? Algorithm::Legacy : Algorithm::Prehashed);
    EXPECT_EQ(trusted_version(sig->trusted_comment), "0.2.0");
    const auto r = verify(key("a"), *sig, bytes(package()));
    EXPECT_TRUE(r.ok()) << r.error();
  }
}

TEST_F(MinisignTool, AlteredPackageOtherKeyAndEditedCommentAreRefused) {
  const std::string text = sign("a", "version:0.2.0");
  const auto sig = parse_signature_file(text).value();

  std::string altered = package();
  // Flips the low bit of one package byte, enough to fail the data signature.
  altered[7] ^= 1;
  EXPECT_EQ(verify(key("a"), sig, bytes(altered)).error(), "package signature verification failed");
  // Key b has another key id, so verify fails at its first check before any signature work.
  EXPECT_EQ(verify(key("b"), sig, bytes(package())).error(), "the package was signed with a different key");

  Signature edited = sig;
  // Only the comment changes, so the package signature still passes and the global signature is
  // what fails.
  edited.trusted_comment = "version:9.9.9";
  EXPECT_EQ(verify(key("a"), edited, bytes(package())).error(), "trusted comment signature verification failed");
}

TEST_F(MinisignTool, ConfiguredKeyIsBase64OfTheWholeKeyFile) {

  // The configured form is base64 of the key file, here made with coreutils; it is 152 characters.
  const auto out = dir_ / "a.pub.b64";
  // -w0 writes one unwrapped line, which the strict decoder needs since it rejects newlines.
  ASSERT_EQ(std::system(("base64 -w0 " + (dir_ / "a.pub").string() + " > " + out.string()).c_str()), 0);
  const std::string config = read_file(out);
  EXPECT_EQ(config.size(), 152u);
  const auto parsed = parse_public_key_config(config);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->key, key("a").key);
  EXPECT_EQ(parsed->key_id, key("a").key_id);
}

TEST(MinisignParse, MalformedInputsAreRefusedWithAReason) {
  // An empty text has zero lines; "QUJD" is valid base64 but decodes to 3 bytes, not 42.
  const std::pair<const char*, const char*> keys[] = {
      {"", "public key file must be an untrusted comment line and a key line"},
      {"untrusted comment: x\nnot base64!", "public key is not valid base64 of 42 bytes"},
      {"untrusted comment: x\nQUJD", "public key is not valid base64 of 42 bytes"},
      {"comment: x\nQUJD", "public key file must be an untrusted comment line and a key line"},
  };
  for (const auto& [text, why] : keys) EXPECT_EQ(parse_public_key_file(text).error(), why) << text;

  // In the second case the final line break is dropped, leaving two lines instead of four.
  const std::pair<const char*, const char*> sigs[] = {
      {"untrusted comment: x\nQUJD\ntrusted comment: y\nQUJD", "signature line is not valid base64 of 74 bytes"},
      {"untrusted comment: x\nQUJD\n", "signature must be four lines: untrusted comment, signature, trusted comment, "
                                       "global signature"},
  };
  for (const auto& [text, why] : sigs) EXPECT_EQ(parse_signature_file(text).error(), why) << text;
  // '@' is outside the base64 alphabet.
  EXPECT_EQ(parse_signature_base64("@@@@").error(), "signature is not valid base64");
}

TEST(MinisignParse, Base64IsStrict) {
  EXPECT_EQ(base64_decode("QUJD"), "ABC");
  EXPECT_EQ(base64_decode("QUI="), "AB");
  EXPECT_EQ(base64_decode("QQ=="), "A");
  EXPECT_EQ(base64_decode(""), "");
  // They fail in turn on length, '=' in second place, data after padding, a newline, nonzero
  // dropped bits, and '=' at the start of the last group.
  for (const char* bad : {"QUJ", "Q===", "QU=D", "QUJ\n", "QR==", "QUJD===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(MinisignParse, VersionFieldOfTheTrustedComment) {
  EXPECT_EQ(trusted_version("timestamp:1\tfile:a\tversion:1.2.3"), "1.2.3");
  EXPECT_EQ(trusted_version("version:0.2.0"), "0.2.0");
  EXPECT_FALSE(trusted_version("timestamp:1\tfile:a"));
  // Without a tab the whole comment is one field, and it does not begin with "version:".
  EXPECT_FALSE(trusted_version("timestamp:1 version:1.0.0"));  // not a tab-separated field
}

}  // namespace
}  // namespace ostrel::minisign
