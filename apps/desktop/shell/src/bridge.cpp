/*
 * Encodes and decodes the texts that cross the bridge and supplies the scripts on the page's side.
 * parse_request turns one posted text into a command name, an id and an arguments object.
 * encode_reply and encode_json produce the ASCII-only JSON texts the page parses. bridge_script
 * installs __OSTREL__ for invoking commands and listening to events, and __OSTREL_EMIT__, which
 * emit_function_body calls to deliver each event payload.
 */
#include "ostrel/shell/bridge.hpp"

namespace ostrel::shell {

using nlohmann::json;

ParsedRequest parse_request(std::string_view text) {
  ParsedRequest out;
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception& e) {
    out.error = e.what();  // the decoder's own message
    return out;
  }
  if (!message.is_object()) {
    out.error = "invalid message: expected a JSON object";
    return out;
  }
  // The id is read before the command is checked, so an error reply can still name the invocation.
  // A negative, fractional or string id leaves it at 0.
  if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    out.request.id = id->get<std::uint64_t>();
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    out.error = "invalid message: missing command name";
    return out;
  }
  out.request.cmd = cmd->get<std::string>();
  // A null args counts as absent and keeps the default empty object; an array or a scalar is
  // refused.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) {
      out.error = "invalid arguments: expected a JSON object";
      return out;
    }
    out.request.args = std::move(*args);
  }
  out.ok = true;
  return out;
}

std::string encode_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string encode_reply(std::uint64_t id, bool ok, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  // The ordered object keeps the keys in the order id, ok, value.
  reply["id"] = id;
  reply["ok"] = ok;
  reply["value"] = value;
  return encode_json(reply);
}

// The script does nothing when __OSTREL__ already exists or when no ostrel message handler is
// present, so neither global is defined in that case. Once more than 32 payloads are kept for one
// event, the oldest is dropped. Kept payloads are replayed on a microtask, after listen has
// returned its unsubscribe function. A reply with ok false rejects the invoke promise with its
// value. Both globals are defined through defineProperty without writable, so page scripts cannot
// reassign them.
std::string_view bridge_script() {
  // Commands go out through the script message handler with reply; the reply is a JSON text
  // parsed here. Events arrive through __OSTREL_EMIT__ as JSON texts too. Events sent before
  // the page has registered its first listener for a name are kept (a few) and handed to it,
  // so the state sent at start-up is not lost while the page is still loading its modules.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__OSTREL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  const early = new Map();
  const EARLY_LIMIT = 32;
  let nextId = 1;

  function invoke(cmd, args) {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(String(err));
    }
    return Promise.resolve(post(text)).then((replyText) => {
      const reply = JSON.parse(replyText);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  }

  function deliver(handlers, payload) {
    for (const h of Array.from(handlers)) {
      try { h(payload); } catch (err) { console.error(err); }
    }
  }

  function listen(event, handler) {
    const name = String(event);
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(handler);
    const kept = early.get(name);
    if (kept) {
      early.delete(name);
      Promise.resolve().then(() => { for (const payload of kept) deliver([handler], payload); });
    }
    return () => { set.delete(handler); };
  }

  function emit(event, payloadText) {
    const payload = JSON.parse(payloadText);
    const set = listeners.get(event);
    if (set && set.size > 0) { deliver(set, payload); return true; }
    let kept = early.get(event);
    if (!kept) { kept = []; early.set(event, kept); }
    kept.push(payload);
    if (kept.length > EARLY_LIMIT) kept.shift();
    return true;
  }

  Object.defineProperty(window, '__OSTREL_EMIT__', { value: emit });
  Object.defineProperty(window, '__OSTREL__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: true,
  });
})();
)JS";
  return kScript;
}

// The call yields false when __OSTREL_EMIT__ was never defined. Otherwise it yields emit's result,
// which is true even when the payload is only kept for a later listener.
std::string_view emit_function_body() {
  return "return window.__OSTREL_EMIT__ ? window.__OSTREL_EMIT__(event, payload) : false;";
}

}  // namespace ostrel::shell
