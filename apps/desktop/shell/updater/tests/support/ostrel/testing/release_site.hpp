#pragma once
// Test support for the update path: a release site on loopback (a small HTTP/1.1 server that
// serves named files and 404 for anything else, and records what was asked for), and package
// signatures made by the real minisign tool with keys generated at test time (empty
// password).

#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A fresh folder under the system's temporary folder, removed again on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(fs::temp_directory_path() / ("ostrel-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// GET of a stored path answers 200 with its body; anything else answers 404.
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
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  [[nodiscard]] std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // The paths requested so far, in order.
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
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
        requests_.push_back(path);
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
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
};

// Key pairs made by the real minisign tool in `dir`, and signatures with them.
class Minisign {
 public:
  explicit Minisign(fs::path dir) : dir_(std::move(dir)) {}

  // Makes the key pair `name` (files name.pub and name.key), without a password.
  void generate(const std::string& name) {
    run("-G -W -f -p " + path(name + ".pub") + " -s " + path(name + ".key"));
  }
  // The public key as the updater's setting takes it: base64 of the two-line key file.
  [[nodiscard]] std::string pubkey_base64(const std::string& name) const { return base64_of(dir_ / (name + ".pub")); }

  // Base64 of the signature file of `content` made with key `name`, the trusted comment
  // naming `version`.
  [[nodiscard]] std::string sign(const std::string& content, const std::string& name, const std::string& version) {
    write_file(dir_ / "to-sign", content);
    run("-S -s " + path(name + ".key") + " -m " + path("to-sign") + " -x " + path("to-sign.minisig") +
        " -t 'timestamp:1765600000\tfile:Ostrel.AppImage\tversion:" + version + "'");
    return base64_of(dir_ / "to-sign.minisig");
  }

 private:
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void run(const std::string& args) {
    const std::string cmd = std::string(OSTREL_MINISIGN_TOOL) + " " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign failed: " + cmd);
  }
  // Through coreutils' base64, independent of the base64 reader under test.
  static std::string base64_of(const fs::path& file) {
    const fs::path out = file.string() + ".b64";
    const std::string cmd = "base64 -w0 '" + file.string() + "' > '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("base64 failed: " + cmd);
    return read_file(out);
  }

  fs::path dir_;
};

// A release document announcing `version` for linux-x86_64 at `package_url`.
inline std::string release_document(const std::string& version, const std::string& package_url,
                                     const std::string& signature_base64) {
  return R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2026-12-01T00:00:00Z",)" +
         R"("platforms":{"linux-x86_64":{"url":")" + package_url + R"(","signature":")" + signature_base64 +
         R"("}}})";
}

}  // namespace ostrel::testing
