// Launch defaults for the connection screen, from the command line.

#include "ostrel/desktop/launch.hpp"

#include "ostrel/desktop/controller.hpp"

namespace ostrel::desktop {

namespace {

constexpr std::string_view kGatewayFlag = "--gateway";
constexpr std::string_view kPinFlag = "--pin";

// Which of our flags args[i] is, and its value: "--flag VALUE" (i then moves past the value)
// or "--flag=VALUE". A flag at the end with no value leaves `value` empty and `missing` set.
struct FlagMatch {
  std::string_view flag;
  std::optional<std::string> value;
  bool missing = false;
};

std::optional<FlagMatch> match_flag(const std::vector<std::string_view>& args, std::size_t& i) {
  const std::string_view a = args[i];
  for (std::string_view flag : {kGatewayFlag, kPinFlag}) {
    if (a == flag) {
      if (i + 1 >= args.size()) return FlagMatch{flag, std::nullopt, true};
      return FlagMatch{flag, std::string(args[++i]), false};
    }
    if (a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=') {
      return FlagMatch{flag, std::string(a.substr(flag.size() + 1)), false};
    }
  }
  return std::nullopt;
}

}  // namespace

Result<LaunchDefaults, std::string> launch_defaults_from_args(const std::vector<std::string_view>& args) {
  LaunchDefaults out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto m = match_flag(args, i);
    if (!m) continue;
    if (m->missing) return std::string(m->flag) + " needs a value";
    const std::string& value = *m->value;
    if (m->flag == kGatewayFlag) {
      auto parsed = vpn::parse_gateway_address(value);
      if (!parsed) {
        return std::string(kGatewayFlag) + ": " + vpn::VpnError::invalid_gateway(value, parsed.error()).to_string();
      }
      out.gateway = value;
    } else {
      auto parsed = vpn::parse_pin(value);
      if (!parsed) return std::string(kPinFlag) + ": " + parsed.error().to_string();
      // A blank pin is no pin, as in the connect request.
      out.pin = parsed.value() ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  return out;
}

nlohmann::ordered_json launch_defaults_json(const LaunchDefaults& defaults) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["gateway"] = defaults.gateway ? nlohmann::ordered_json(*defaults.gateway) : nlohmann::ordered_json(nullptr);
  j["gateway_id"] = defaults.pin ? nlohmann::ordered_json(*defaults.pin) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace ostrel::desktop
