#include "ostrel/desktop/updater/commands.hpp"

#include "ostrel/desktop/updater/device_id.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/update/release_settings.hpp"

namespace ostrel::updater {
namespace {

CommandResult fail(std::string text) { return {false, nlohmann::ordered_json(std::move(text))}; }

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return v.type_name();
  }
}

}  // namespace

CommandResult update_gate(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("manifestJson")) {
    return fail("invalid args `manifestJson` for command `update_gate`: missing required key manifestJson");
  }
  const nlohmann::json& text = args["manifestJson"];
  if (!text.is_string()) {
    return fail("invalid args `manifestJson` for command `update_gate`: invalid type: " + describe(text) +
                ", expected a string");
  }
  const update::ClientState client = this_install(device_id());
  return {true, to_json(gate(text.get_ref<const std::string&>(), update::kPinnedReleaseKeyHex, client))};
}

CommandResult update_feed_url(const nlohmann::json&) {
  return {true, nlohmann::ordered_json(std::string(update::kDefaultFeedUrl))};
}

}  // namespace ostrel::updater
