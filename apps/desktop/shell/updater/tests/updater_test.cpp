// The updater facility against a real HTTP server on loopback, with packages signed by the
// real minisign tool.

#include "ostrel/shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio.hpp>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A minimal HTTP/1.1 server: GET of a known path answers 200 with its body, anything else 404.
class HttpServer {
 public:
  HttpServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpServer() {
    // A blocking accept does not return when the acceptor is closed from another thread, so
    // wake it with one last connection.
    stopping_ = true;
    asio::ip::tcp::socket wake(io_);
    asio::error_code ec;
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  void serve() {
    while (true) {
      asio::ip::tcp::socket sock(io_);
      asio::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec || stopping_) return;
      asio::streambuf request;
      asio::read_until(sock, request, "\r\n\r\n", ec);
      if (ec) continue;
      std::istream in(&request);
      std::string method, path;
      in >> method >> path;
      std::string body;
      bool found = false;
      {
        std::lock_guard lock(mutex_);
        if (auto it = files_.find(path); it != files_.end()) {
          body = it->second;
          found = true;
        }
      }
      const std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(sock, asio::buffer(head), ec);
      asio::write(sock, asio::buffer(body), ec);
      sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    for (const char* k : {"release", "other"}) {
      tool("-G -W -f -p " + path(std::string(k) + ".pub") + " -s " + path(std::string(k) + ".key"));
    }
    package_ = "new AppImage 0.2.0\n" + std::string(100000, 'n');
    write_file(dir_ / "pkg", package_);
    installed_ = dir_ / "Ostrel.AppImage";
    write_file(installed_, "old AppImage 0.1.0");
    ::chmod(installed_.c_str(), 0755);
    server_.put("/pkg", package_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void tool(const std::string& args) {
    const std::string cmd = std::string(OSTREL_MINISIGN_TOOL) + " " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::string base64_of_file(const std::string& name) {
    tool_output_ = path(name + ".b64");
    EXPECT_EQ(std::system(("base64 -w0 " + path(name) + " > " + tool_output_).c_str()), 0);
    return read_file(tool_output_);
  }
  // Signs `content` with `key`, the trusted comment naming `version`; base64 of the signature file.
  std::string signature(const std::string& content, const std::string& key, const std::string& version) {
    write_file(dir_ / "to-sign", content);
    tool("-S -s " + path(key + ".key") + " -m " + path("to-sign") + " -x " + path("to-sign.minisig") +
         " -t 'timestamp:1765600000\tfile:Ostrel.AppImage\tversion:" + version + "'");
    return base64_of_file("to-sign.minisig");
  }
  void publish(const std::string& version, const std::string& sig, const std::string& pkg_path = "/pkg") {
    const std::string doc = R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2026-12-01T00:00:00Z",)" +
                            R"("platforms":{"linux-x86_64":{"url":")" + server_.url(pkg_path) + R"(","signature":")" + sig +
                            R"("}}})";
    server_.put("/release.json", doc);
  }
  Updater updater() {
    auto u = Updater::create({.endpoint = server_.url("/release.json"),
                              .pubkey_base64 = base64_of_file("release.pub"),
                              .current_version = "0.1.0",
                              .target = InstallTarget{InstallTarget::Kind::AppImage, installed_}});
    EXPECT_TRUE(u.ok()) << (u.ok() ? "" : u.error());
    return std::move(u).value();
  }
  // check, download, install: the error text of the first failing step, or "" on success.
  std::string apply(const Updater& u) {
    auto release = u.check();
    if (!release.ok()) return "check: " + release.error();
    if (!*release) return "nothing newer";
    auto pkg = u.download(**release, nullptr, nullptr);
    if (!pkg.ok()) return pkg.error();
    auto installed = u.install(**release, *pkg);
    return installed.ok() ? "" : installed.error();
  }

  fs::path dir_;
  fs::path installed_;
  std::string package_;
  std::string tool_output_;
  HttpServer server_;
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
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().filename().string().find(".update-"), std::string::npos);
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheInstalledAppImageUntouched) {
  std::string altered = package_;
  altered[3] ^= 1;
  struct Case {
    const char* what;
    std::string sig;
    std::string served;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"altered by one byte", signature(package_, "release", "0.2.0"), altered, "package signature verification failed"},
      {"signed by another key", signature(package_, "other", "0.2.0"), package_,
       "the package was signed with a different key"},
      {"signed for another version", signature(package_, "release", "0.3.0"), package_,
       "the package signature is for version 0.3.0, not 0.2.0"},
  };
  for (const auto& c : cases) {
    server_.put("/pkg", c.served);
    publish("0.2.0", c.sig);
    EXPECT_EQ(apply(updater()), c.error) << c.what;
    EXPECT_EQ(read_file(installed_), "old AppImage 0.1.0") << c.what;
  }
}

TEST_F(UpdaterTest, StatusesAndVersionsDecideWhatHappens) {
  publish("0.2.0", signature(package_, "release", "0.2.0"), "/missing.AppImage");
  EXPECT_EQ(apply(updater()), "Download request failed with status: 404");
  publish("0.1.0", signature(package_, "release", "0.1.0"));
  EXPECT_EQ(apply(updater()), "nothing newer");
  server_.put("/release.json", "not json");
  EXPECT_EQ(apply(updater()), "check: release document is not a JSON object");
  auto u = Updater::create({.endpoint = server_.url("/no-document.json"),
                            .pubkey_base64 = base64_of_file("release.pub"),
                            .current_version = "0.1.0",
                            .target = {}});
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(apply(*u), "check: release document request failed with status: 404");
  EXPECT_EQ(read_file(installed_), "old AppImage 0.1.0");
}

TEST_F(UpdaterTest, DownloadsOverTheSizeLimitAreRefused) {
  auto small = http_get(server_.url("/pkg"), HttpOptions{.max_bytes = 1000, .download = true, .on_chunk = {}});
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "response of 100019 bytes exceeds the limit of 1000 bytes");
}

TEST(ReleaseDocument, ReadsBothLayoutsAndNamesWhatIsMissing) {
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
  for (const auto& [doc, why] : bad) EXPECT_EQ(parse_release_document(doc).error(), why) << doc;
}

TEST(DebianInstall, RunsDpkgThroughPkexecWithoutAShell) {
  EXPECT_EQ(dpkg_install_argv("/tmp/x/ostrel-desktop.deb"),
            (std::vector<std::string>{"pkexec", "dpkg", "-i", "/tmp/x/ostrel-desktop.deb"}));
}

}  // namespace
}  // namespace ostrel::shell
