/*
 * Joins HTTP fetching, document parsing, signature checking and installation into Updater. create
 * validates the configuration and picks the install target. check fetches the release document and
 * returns it only when its version is newer than the running one. download fetches the package the
 * release points at. install checks the package's signature and signed version before handing the
 * bytes to the AppImage or Debian installer. The callers shown here run check, download and
 * install in that order, passing the same ReleaseInfo along.
 */
#include <cstdlib>

#include "ostrel/shell/updater.hpp"
#include "ostrel/update/version.hpp"

namespace ostrel::shell {

Result<void, std::string> install_debian_package(const std::vector<std::uint8_t>& bytes);  // install.cpp

namespace {

// An AppImage knows its own file through $APPIMAGE; otherwise this copy came from the
// Debian package.
InstallTarget detect_target() {
  const char* appimage = std::getenv("APPIMAGE");
  // An empty $APPIMAGE counts as unset.
  if (appimage != nullptr && *appimage != '\0') return {InstallTarget::Kind::AppImage, appimage};
  return {InstallTarget::Kind::DebianPackage, {}};
}

}  // namespace

Result<Updater, std::string> Updater::create(UpdaterConfig config) {
  // Rejecting a bad key, an empty endpoint or an unparseable running version here lets check parse
  // current_version later without testing the result.
  auto key = minisign::parse_public_key_config(config.pubkey_base64);
  if (!key.ok()) return "invalid updater public key: " + key.error();
  if (config.endpoint.empty()) return std::string("no update endpoint configured");
  if (!update::Version::parse(config.current_version).ok()) {
    return "invalid running version: " + config.current_version;
  }
  // An explicit target overrides detection, so callers can point installation at any file.
  InstallTarget target = config.target ? *config.target : detect_target();
  return Updater(std::move(config), *key, std::move(target));
}

Result<std::optional<ReleaseInfo>, std::string> Updater::check() const {
  // The document is capped at 1 MiB (1 << 20 bytes).
  auto body = http_get(config_.endpoint, HttpOptions{.max_bytes = 1u << 20, .download = false, .on_chunk = {}});
  if (!body.ok()) return body.error();
  auto release = parse_release_document(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!release.ok()) return release.error();
  auto announced = update::Version::parse(release->version);
  if (!announced.ok()) return "release document has an invalid version: " + release->version;
  const auto running = update::Version::parse(config_.current_version);
  // An equal or older announced version gives an empty optional rather than an error; for example,
  // 0.1.0 announced while running 0.1.0.
  if (!(*announced > *running)) return std::optional<ReleaseInfo>();
  return std::optional<ReleaseInfo>(std::move(release).value());
}

Result<std::vector<std::uint8_t>, std::string> Updater::download(const ReleaseInfo& release, ChunkFn on_chunk,
                                                                 DoneFn on_done) const {
  auto body = http_get(release.url, HttpOptions{.max_bytes = kMaxPackageBytes, .download = true, .on_chunk = on_chunk});
  // on_done runs only once the whole body has arrived within the size limit.
  if (body.ok() && on_done) on_done();
  return body;
}

Result<void, std::string> Updater::install(const ReleaseInfo& release, const std::vector<std::uint8_t>& package) const {
  auto sig = minisign::parse_signature_base64(release.signature);
  if (!sig.ok()) return "invalid package signature: " + sig.error();
  // A signature must say which version it is for; one without that could be replayed to
  // install an older, signed package.
  const auto signed_version = minisign::trusted_version(sig->trusted_comment);
  if (!signed_version) return std::string("the package signature does not name a version");
  // This is an exact string comparison, so "0.2" and "0.2.0" do not match.
  if (*signed_version != release.version) {
    return "the package signature is for version " + *signed_version + ", not " + release.version;
  }
  // The version check comes before verification, so a package signed for another version is
  // reported by version even if its bytes would verify.
  auto verified = minisign::verify(key_, *sig, package);
  if (!verified.ok()) return verified.error();

  switch (target_.kind) {
    case InstallTarget::Kind::AppImage:
      return replace_appimage(target_.appimage, package);
    case InstallTarget::Kind::DebianPackage:
      return install_debian_package(package);
  }
  // Reached only when kind holds a value outside the two cases above.
  return std::string("unknown installation kind");
}

}  // namespace ostrel::shell
