#pragma once
// The update commands of the command surface, as functions over JSON: `update_gate` and
// `update_feed_url` are answered at once, without network or file access; `update_apply` is
// a task.

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostrel/async/runtime.hpp"
#include "ostrel/desktop/commands.hpp"

namespace ostrel::updater {

struct CommandResult {
  bool ok = false;
  // The answer, or (when !ok) the error text as a JSON string. Ordered: member order of
  // the answer is part of its contract.
  nlohmann::ordered_json value;
};

// {"manifestJson": string} -> the gate outcome for this installation under the built-in
// release key. Fails only when the argument is missing or not a string.
[[nodiscard]] CommandResult update_gate(const nlohmann::json& args);

// {"manifestJson": string} -> the text of update_apply (see apply.hpp) under the built-in
// settings, as a JSON string, failed or not. The sequence runs on the runtime's blocking
// pool; the task completes when it has finished.
[[nodiscard]] asio::awaitable<CommandResult> update_apply(async::Runtime& runtime, nlohmann::json args);

// No arguments -> the default manifest URL as a string.
[[nodiscard]] CommandResult update_feed_url(const nlohmann::json& args);

// The result in the command table's answer type, which keeps the outcome's members in their
// order.
[[nodiscard]] inline desktop::CommandAnswer to_answer(const CommandResult& r) {
  return {r.ok, r.value};
}

}  // namespace ostrel::updater
