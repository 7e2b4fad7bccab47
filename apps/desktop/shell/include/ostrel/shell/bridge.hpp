#pragma once
// The command bridge between the page and the application. The page posts one JSON text per
// invocation, {"id": n, "cmd": "vpn_status", "args": {...}}, and gets back one JSON text,
// {"id": n, "ok": true|false, "value": ...}, which the page parses with JSON.parse: nothing the
// application answers is ever evaluated as script. Events reach the page the same way, as a
// JSON text handed to the bridge's emit function as a call argument.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::shell {

// The name of the script message handler the page posts to
// (window.webkit.messageHandlers.ostrel).
inline constexpr std::string_view kMessageHandler = "ostrel";
// The global the page exposes for commands and events.
inline constexpr std::string_view kBridgeGlobal = "__OSTREL__";

struct BridgeRequest {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
};

struct ParsedRequest {
  bool ok = false;
  BridgeRequest request;  // id is filled in whenever the text carried one
  std::string error;      // when !ok: the decoder's message or what is missing
};

// Decodes one message of the page. `args` may be absent (no arguments) but must otherwise
// be an object.
[[nodiscard]] ParsedRequest parse_request(std::string_view text);

// The reply text for one invocation. Strings that are not valid UTF-8 are written with
// replacement characters rather than failing.
[[nodiscard]] std::string encode_reply(std::uint64_t id, bool ok, const nlohmann::ordered_json& value);

// The JSON text of an event payload.
[[nodiscard]] std::string encode_json(const nlohmann::ordered_json& value);

// The script that defines the bridge object; injected at document start, before any script
// of the page.
[[nodiscard]] std::string_view bridge_script();

// The body of the function the shell calls to deliver an event; it receives the arguments
// `event` (the name) and `payload` (the JSON text).
[[nodiscard]] std::string_view emit_function_body();

}  // namespace ostrel::shell
