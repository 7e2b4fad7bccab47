#pragma once
// The installation identifier: a stable, non-reversible name for one user account's
// installation, used to place it in staged rollouts. Derived afresh at every use, never stored.

#include <optional>
#include <string>

namespace ostrel::updater {

// The application's per-user configuration directory: $XDG_CONFIG_HOME (when absolute) or
// the home directory's .config, joined with the application identifier. Nothing when no
// home directory can be found. The path's bytes are returned as they are.
[[nodiscard]] std::optional<std::string> config_dir();

// "ostrel-" and the 16 lower-case hex digits of SipHash-1-3 (installation-identifier key)
// over the directory's text (invalid UTF-8 replaced by U+FFFD) and one byte 0xFF. Without a
// directory: `hostname` when it is set and valid UTF-8, else "ostrel-desktop".
[[nodiscard]] std::string device_id_for(const std::optional<std::string>& config_dir, const char* hostname);

// device_id_for(config_dir(), $HOSTNAME).
[[nodiscard]] std::string device_id();

}  // namespace ostrel::updater
