/*
 * Builds the application's compiled-in configuration, turns its content-security-policy directives
 * into one header string, and works out the per-user configuration directory. embedded_config
 * fills an AppConfig from literals plus build and updater settings from included headers.
 * csp_header keeps the directives in their listed order. config_dir takes its environment values
 * as arguments, so it can be called with any values.
 */
#include "ostrel/shell/config.hpp"

#include "build_settings.hpp"
#include "ostrel/shell/updater_settings.hpp"

namespace ostrel::shell {

AppConfig embedded_config() {
  AppConfig c;
  c.product_name = "Ostrel";
  c.version = "0.1.0";
  c.identifier = "io.ostrel.app";
  c.package_name = "ostrel-desktop";
  c.description = "Ostrel: a post-quantum VPN desktop client for self-hosted gateways";
  c.frontend_dist = "../../console/dist";
  c.dev_url = "http://127.0.0.1:5178";
  c.use_dev_server = build::kUseDevServer;
  c.release_build = build::kReleaseBuild;
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/512x512.png"};
  c.csp = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "asset:", "http://asset.localhost"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", std::string(build::kManagementOrigin)}},
  };
  c.updater.endpoints = {std::string(updater_settings::kEndpoint)};
  c.updater.pubkey = std::string(updater_settings::kPubkeyBase64);
  c.updater.development_key = updater_settings::kPubkeyIsDevelopmentKey;
  return c;
}

// Directives are separated by "; " and each source follows after one space, so {"default-src",
// {"'self'"}} and {"img-src", {"'self'", "data:"}} give "default-src 'self'; img-src 'self'
// data:". A directive without sources is written as its bare name.
std::string csp_header(const std::vector<CspDirective>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::string config_dir(std::string_view identifier, const char* xdg_config_home,
                       const char* home) {
  std::string base;
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME is used instead; with neither usable
  // the result is an empty string.
  if (xdg_config_home && xdg_config_home[0] == '/') {
    base = xdg_config_home;
  } else if (home && home[0] != '\0') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier);
}

}  // namespace ostrel::shell
