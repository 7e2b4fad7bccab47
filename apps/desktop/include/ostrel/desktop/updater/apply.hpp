#pragma once
// update_apply: installs an update, but only when the update gate allows it. Two independent
// checks protect an installation: the gate verifies the release manifest's ML-DSA-87
// signature against the pinned release key, and the updater facility verifies the
// package's minisign signature against its configured key before installing. The outcome
// is one line of text.

#include <string>
#include <string_view>

#include "ostrel/shell/updater.hpp"
#include "ostrel/update/plan.hpp"

namespace ostrel::updater {

struct ApplySettings {
  std::string pinned_key_hex;     // the release key: hex of an ML-DSA-87 verifying key
  update::ClientState client;     // this installation, as the gate plans for it
  shell::UpdaterConfig facility;  // endpoint, package-signing key, running version, target
};

// What the application uses: the built-in release key, feed and package-signing key, this
// installation's identifier and version; the install target is found from the environment
// ($APPIMAGE, else the Debian package).
[[nodiscard]] ApplySettings built_in_apply_settings();

struct ApplyResult {
  bool ok = false;
  std::string text;  // the success text, or the failure text
};

// The whole sequence: gate, then the facility's check, download and install. Blocks on the
// network and the installer, so it belongs on a worker thread. The facility is not
// contacted when the gate refuses or does not allow installing.
[[nodiscard]] ApplyResult update_apply(std::string_view manifest_text, const ApplySettings& settings);

}  // namespace ostrel::updater
