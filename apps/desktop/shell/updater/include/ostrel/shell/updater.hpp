#pragma once
// The shell's updater facility: checks one endpoint for a release document, downloads the
// package it names, verifies the package's minisign signature against the configured key,
// and installs it the way this copy of the application is installed. Nothing downloaded is
// written where it could run, let alone run, before its signature verified.
//
// No GTK here: HTTP goes through libsoup 3 synchronously, so every call blocks and belongs on
// a worker thread (the application's asynchronous runtime), never on the GTK main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/minisign/minisign.hpp"

namespace ostrel::shell {

// What a release document announces for this platform (Linux x86-64).
struct ReleaseInfo {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Reads a release document: "version" (or "name"), "notes", "pub_date", and either
// "platforms" with a "linux-x86_64" entry holding "url" and "signature", or "url" and
// "signature" at the top level.
[[nodiscard]] Result<ReleaseInfo, std::string> parse_release_document(std::string_view json_text);

// How the running copy is installed, which decides how an update is installed.
struct InstallTarget {
  enum class Kind { AppImage, DebianPackage } kind;
  std::filesystem::path appimage;  // the AppImage file to replace (Kind::AppImage)
};

struct UpdaterConfig {
  std::string endpoint;        // release document URL
  std::string pubkey_base64;   // base64 of a minisign public-key file
  std::string current_version; // the running application's version
  std::optional<InstallTarget> target;  // empty: work it out from the environment
};

// Largest package the updater accepts.
inline constexpr std::uint64_t kMaxPackageBytes = 1ull << 30;

class Updater {
 public:
  // Fails when the key cannot be read or the installation kind cannot be found.
  [[nodiscard]] static Result<Updater, std::string> create(UpdaterConfig config);

  // The release announced at the endpoint when it is newer than the running version.
  [[nodiscard]] Result<std::optional<ReleaseInfo>, std::string> check() const;

  using ChunkFn = std::function<void(std::size_t chunk_len, std::optional<std::uint64_t> content_length)>;
  using DoneFn = std::function<void()>;
  // The package bytes; refuses a non-success status ("Download request failed with status: N")
  // and anything over kMaxPackageBytes.
  [[nodiscard]] Result<std::vector<std::uint8_t>, std::string> download(const ReleaseInfo& release, ChunkFn on_chunk,
                                                                        DoneFn on_done) const;

  // Verifies the package against the configured key (and that its trusted comment names the
  // release's version), then installs it.
  [[nodiscard]] Result<void, std::string> install(const ReleaseInfo& release,
                                                  const std::vector<std::uint8_t>& package) const;

  [[nodiscard]] const InstallTarget& target() const { return target_; }

 private:
  Updater(UpdaterConfig config, minisign::PublicKey key, InstallTarget target)
      : config_(std::move(config)), key_(key), target_(std::move(target)) {}

  UpdaterConfig config_;
  minisign::PublicKey key_;
  InstallTarget target_;
};

// Replaces `appimage` with `bytes` atomically: written beside it, flushed, mode 0755, renamed
// over it. On any failure the old file is left exactly as it was.
[[nodiscard]] Result<void, std::string> replace_appimage(const std::filesystem::path& appimage,
                                                         const std::vector<std::uint8_t>& bytes);

// The argument vector that installs a Debian package file with administrator rights.
[[nodiscard]] std::vector<std::string> dpkg_install_argv(const std::filesystem::path& deb);

// HTTP GET through libsoup 3; the body, or the error text. A non-2xx status fails with
// "Download request failed with status: N" when `download` is true, else with
// "release document request failed with status: N".
struct HttpOptions {
  std::uint64_t max_bytes = kMaxPackageBytes;
  bool download = false;
  Updater::ChunkFn on_chunk;
};
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> http_get(const std::string& url, const HttpOptions& options);

}  // namespace ostrel::shell
