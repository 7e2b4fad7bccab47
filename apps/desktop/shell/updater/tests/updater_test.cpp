// The updater facility against a real HTTP server on loopback, with packages signed by the
// real minisign tool.

#include "ostrel/shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ostrel/testing/release_site.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Each test gets its own scratch folder, the key pairs "release" and "other", an installed file
// reading "old AppImage 0.1.0", and the package served at /pkg. Members are built in declaration
// order, so dir_ exists before minisign_ uses its path.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    minisign_.generate("release");
    minisign_.generate("other");
    // The package is 19 + 100000 = 100019 bytes, more than one 64 KiB read, so a download takes
    // several chunks.
    package_ = "new AppImage 0.2.0\n" + std::string(100000, 'n');
    installed_ = dir_ / "Ostrel.AppImage";
    write_file(installed_, "old AppImage 0.1.0");
    ::chmod(installed_.c_str(), 0755);
    server_.put("/pkg", package_);
  }

  std::string signature(const std::string& content, const std::string& key, const std::string& version) {
    return minisign_.sign(content, key, version);
  }
  void publish(const std::string& version, const std::string& sig, const std::string& pkg_path = "/pkg") {
    server_.put("/release.json", testing::release_document(version, server_.url(pkg_path), sig));
  }
  // The updater trusts the "release" key, runs as 0.1.0, and targets the scratch AppImage, so
  // $APPIMAGE is never read.
  Updater updater() {
    auto u = Updater::create({.endpoint = server_.url("/release.json"),
                              .pubkey_base64 = minisign_.pubkey_base64("release"),
                              .current_version = "0.1.0",
                              .target = InstallTarget{InstallTarget::Kind::AppImage, installed_}});
    EXPECT_TRUE(u.ok()) << (u.ok() ? "" : u.error());
    return std::move(u).value();
  }
  // check, download, install: the error text of the first failing step, or "" on success.
  std::string apply(const Updater& u) {
    auto release = u.check();
    if (!release.ok()) return "check: " + release.error();
    // An empty optional from check means nothing newer was announced.
    if (!*release) return "nothing newer";
    auto pkg = u.download(**release, nullptr, nullptr);
    if (!pkg.ok()) return pkg.error();
    auto installed = u.install(**release, *pkg);
    return installed.ok() ? "" : installed.error();
  }

  testing::ScratchDir dir_{std::string("updater-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  testing::Minisign minisign_{dir_.path()};
  fs::path installed_;
  std::string package_;
  testing::HttpServer server_;
};

TEST_F(UpdaterTest, NewerSignedReleaseReplacesTheAppImage) {
  publish("0.2.0", signature(package_, "release", "0.2.0"));
  const Updater u = updater();
  std::size_t chunks = 0, received = 0;
  bool done = false;
  auto release = u.check();
  ASSERT_TRUE(release.ok() && release->has_value());
  EXPECT_EQ((*release)->version, "0.2.0");
  EXPECT_EQ((*release)->notes, "fixes");
  auto pkg = u.download(**release, [&](std::size_t n, std::optional<std::uint64_t> total) {
    ++chunks;
    received += n;
    // The server sends Content-Length, so every chunk sees the full package size as its total.
    EXPECT_EQ(total, package_.size());
  }, [&] { done = true; });
  ASSERT_TRUE(pkg.ok()) << pkg.error();
  EXPECT_TRUE(done);
  EXPECT_GE(chunks, 1u);
  EXPECT_EQ(received, package_.size());
  ASSERT_TRUE(u.install(**release, *pkg).ok());
  EXPECT_EQ(read_file(installed_), package_);
  struct stat st;
  ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // No temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos);
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheInstalledAppImageUntouched) {
  std::string altered = package_;
  // Flips the lowest bit of the fourth byte while the signature still covers the original bytes.
  altered[3] ^= 1;
  struct Case {
    const char* what;
    std::string sig;
    std::string served;
    std::string error;
  };
  // The version case fails at the signed-version comparison; the other two fail in verification,
  // which runs only after that comparison passes.
  const std::vector<Case> cases = {
      {"altered by one byte", signature(package_, "release", "0.2.0"), altered, "package signature verification failed"},
      {"signed by another key", signature(package_, "other", "0.2.0"), package_,
       "the package was signed with a different key"},
      {"signed for another version", signature(package_, "release", "0.3.0"), package_,
       "the package signature is for version 0.3.0, not 0.2.0"},
  };
  // The fixture is shared across cases, so each case republishes the package and document, and
  // checks the installed file afterwards.
  for (const auto& c : cases) {
    server_.put("/pkg", c.served);
    publish("0.2.0", c.sig);
    EXPECT_EQ(apply(updater()), c.error) << c.what;
    EXPECT_EQ(read_file(installed_), "old AppImage 0.1.0") << c.what;
  }
}

TEST_F(UpdaterTest, StatusesAndVersionsDecideWhatHappens) {
  // The document points at a path the server does not have, so check succeeds and download gets a
  // 404.
  publish("0.2.0", signature(package_, "release", "0.2.0"), "/missing.AppImage");
  EXPECT_EQ(apply(updater()), "Download request failed with status: 404");
  publish("0.1.0", signature(package_, "release", "0.1.0"));
  EXPECT_EQ(apply(updater()), "nothing newer");
  server_.put("/release.json", "not json");
  EXPECT_EQ(apply(updater()), "check: release document is not a JSON object");
  // With no target, detect_target decides it, but check fails before any install can happen.
  auto u = Updater::create({.endpoint = server_.url("/no-document.json"),
                            .pubkey_base64 = minisign_.pubkey_base64("release"),
                            .current_version = "0.1.0",
                            .target = {}});
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(apply(*u), "check: release document request failed with status: 404");
  EXPECT_EQ(read_file(installed_), "old AppImage 0.1.0");
}

TEST_F(UpdaterTest, DownloadsOverTheSizeLimitAreRefused) {
  auto small = http_get(server_.url("/pkg"), HttpOptions{.max_bytes = 1000, .download = true, .on_chunk = {}});
  ASSERT_FALSE(small.ok());
  // 100019 is the announced Content-Length, refused before any body is read.
  EXPECT_EQ(small.error(), "response of 100019 bytes exceeds the limit of 1000 bytes");
}

TEST(ReleaseDocument, ReadsBothLayoutsAndNamesWhatIsMissing) {
  // The version comes from "name", and the empty windows-x86_64 entry is never read.
  auto platforms = parse_release_document(
      R"({"name":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"c2ln"},"windows-x86_64":{}}})");
  ASSERT_TRUE(platforms.ok()) << platforms.error();
  EXPECT_EQ(platforms->version, "0.2.0");
  EXPECT_EQ(platforms->url, "https://h/p");
  auto top = parse_release_document(R"({"version":"1.0.0","notes":"n","pub_date":"d","url":"u","signature":"s"})");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->signature, "s");
  EXPECT_EQ(top->pub_date, "d");

  const std::pair<const char*, const char*> bad[] = {
      {"[]", "release document is not a JSON object"},
      {R"({"url":"u","signature":"s"})", "release document has no \"version\""},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{}}})", "release document has no entry for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "release document: the platform entry has no \"signature\""},
      {R"({"version":"1.0.0","signature":"s"})", "release document: the document has no \"url\""},
      {R"({"version":"1.0.0","url":7,"signature":"s"})", "release document: \"url\" is not a string"},
  };
  // Each malformed document must yield exactly its expected text.
  for (const auto& [doc, why] : bad) EXPECT_EQ(parse_release_document(doc).error(), why) << doc;
}

TEST(DebianInstall, RunsDpkgThroughPkexecWithoutAShell) {
  EXPECT_EQ(dpkg_install_argv("/tmp/x/ostrel-desktop.deb"),
            (std::vector<std::string>{"pkexec", "dpkg", "-i", "/tmp/x/ostrel-desktop.deb"}));
}

}  // namespace
}  // namespace ostrel::shell
