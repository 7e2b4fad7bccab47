/*
 * Command handlers that take a JSON argument object, read the manifest text from its manifestJson
 * key, and run either the update gate or the full apply on it. Each answer is a CommandResult: a
 * success flag plus a payload, where the payload is the result or an error message string.
 * Argument errors name the command and the key in the same wording for both commands.
 */
#include "ostrel/desktop/updater/commands.hpp"

#include "ostrel/desktop/updater/apply.hpp"
#include "ostrel/desktop/updater/device_id.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/update/release_settings.hpp"

namespace ostrel::updater {
namespace {

CommandResult fail(std::string text) { return {false, nlohmann::ordered_json(std::move(text))}; }

// Names the JSON type for an argument error and shows the value for scalars: {"manifestJson": 5}
// yields "invalid type: integer `5`, expected a string". Any other type falls back to the
// library's own type name.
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

// The manifest text of a command's arguments, or nullptr after `*error` was filled.
const std::string* manifest_arg(const nlohmann::json& args, std::string_view command, CommandResult* error) {
  const std::string prefix = "invalid args `manifestJson` for command `" + std::string(command) + "`: ";
  if (!args.is_object() || !args.contains("manifestJson")) {
    *error = fail(prefix + "missing required key manifestJson");
    return nullptr;
  }
  const nlohmann::json& text = args["manifestJson"];
  if (!text.is_string()) {
    *error = fail(prefix + "invalid type: " + describe(text) + ", expected a string");
    return nullptr;
  }
  // The pointer points into args, so it stays usable only while that object lives unchanged.
  return &text.get_ref<const std::string&>();
}

}  // namespace

CommandResult update_gate(const nlohmann::json& args) {
  CommandResult error;
  const std::string* text = manifest_arg(args, "update_gate", &error);
  if (text == nullptr) return error;
  const update::ClientState client = this_install(device_id());
  // The command succeeds whenever the argument is readable; a refused manifest shows up as
  // signature_ok false inside the outcome, not in the flag.
  return {true, to_json(gate(*text, update::kPinnedReleaseKeyHex, client))};
}

asio::awaitable<CommandResult> update_apply(async::Runtime& runtime, nlohmann::json args) {
  CommandResult error;
  const std::string* text = manifest_arg(args, "update_apply", &error);
  if (text == nullptr) co_return error;
  // A named job, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [manifest = *text] { return update_apply(manifest, built_in_apply_settings()); };
  // The job holds its own copy of the manifest text, so it does not point into args while it runs.
  ApplyResult r = co_await async::run_blocking(runtime, std::move(job));
  // The apply's own ok flag is passed through, and its message becomes the payload.
  co_return CommandResult{r.ok, nlohmann::ordered_json(std::move(r.text))};
}

CommandResult update_feed_url(const nlohmann::json&) {
  return {true, nlohmann::ordered_json(std::string(update::kDefaultFeedUrl))};
}

}  // namespace ostrel::updater
