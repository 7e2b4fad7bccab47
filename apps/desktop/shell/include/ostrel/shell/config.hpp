#pragma once
// The application's configuration, fixed at build time: product, window, content security
// policy and updater settings. Deployment settings (update endpoint, release-signing key,
// management origin) come from the build (see the shell's CMakeLists.txt).

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

// The custom scheme the page is served from; the page's origin is "ostrel://localhost".
inline constexpr std::string_view kAppScheme = "ostrel";
inline constexpr std::string_view kAppOrigin = "ostrel://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Ostrel";
  std::string url = "index.html";  // relative to the embedded assets
  int width = 1160;
  int height = 820;
  int min_width = 920;
  int min_height = 640;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file (comment line + key line)
  std::string windows_install_mode = "passive";
  bool development_key = false;  // the key is the development default of the build
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string frontend_dist;  // where the embedded console came from, relative to the app
  std::string dev_url;        // development server, used instead of the assets when enabled
  bool use_dev_server = false;
  bool release_build = false;  // built as a release (CMAKE_BUILD_TYPE Release)
  std::vector<std::string> bundle_icons;
  WindowConfig window;
  std::vector<CspDirective> csp;
  UpdaterSettings updater;
};

// The configuration this executable was built with.
[[nodiscard]] AppConfig embedded_config();

// The policy as one header value: "default-src 'self'; img-src ...".
[[nodiscard]] std::string csp_header(const std::vector<CspDirective>& directives);

// The per-user configuration folder: $XDG_CONFIG_HOME (when set to an absolute path) or
// $HOME/.config, joined with the application identifier. Empty when neither is usable.
[[nodiscard]] std::string config_dir(std::string_view identifier, const char* xdg_config_home,
                                     const char* home);

}  // namespace ostrel::shell
