#pragma once
// What the command line asks the connection screen to start with. `--gateway ADDR:PORT` and
// `--pin KEY` (also `--gateway=ADDR:PORT`, `--pin=KEY`) fill the screen's endpoint and pin
// fields when the page has no endpoint saved of its own, so a window started next to a local
// gateway connects with one click. The page reads them through the vpn_launch_defaults
// command; nothing here connects by itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/common/error.hpp"

namespace ostrel::desktop {

struct LaunchDefaults {
  std::optional<std::string> gateway;
  std::optional<std::string> pin;
};

// Reads --gateway and --pin from the program's arguments (without the program name). Other
// arguments belong to the shell (--automation) and are left alone. Each value is checked
// with the controller's own parsers, so a bad one stops the start with the same text the
// window would show on Connect, prefixed by its flag; so does a flag without a value.
[[nodiscard]] Result<LaunchDefaults, std::string> launch_defaults_from_args(const std::vector<std::string_view>& args);

// The command's answer: {"gateway": text or null, "gateway_id": text or null}, named like the
// members of the connect request they fill.
[[nodiscard]] nlohmann::ordered_json launch_defaults_json(const LaunchDefaults& defaults);

}  // namespace ostrel::desktop
