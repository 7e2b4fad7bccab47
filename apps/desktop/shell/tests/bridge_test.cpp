// The bridge, checked on both sides: the application's message decoding and reply encoding,
// and the page's script running in JavaScriptCore (no display needed).

#include "ostrel/shell/bridge.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace ostrel::shell {
namespace {

using nlohmann::json;

TEST(BridgeMessage, DecodesCommandNameArgumentsAndId) {
  // A complete message has a numeric id, a command name and an object of arguments.
  ParsedRequest p = parse_request(R"({"id":7,"cmd":"vpn_select_profile","args":{"profile":"BASE"}})");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.request.id, 7u);
  EXPECT_EQ(p.request.cmd, "vpn_select_profile");
  EXPECT_EQ(p.request.args, json({{"profile", "BASE"}}));

  // A missing args member and an explicit null both come out as an empty object, so handlers can
  // read args as an object either way.
  for (const char* text : {R"({"id":1,"cmd":"vpn_status"})", R"({"id":1,"cmd":"vpn_status","args":null})"}) {
    ParsedRequest q = parse_request(text);
    ASSERT_TRUE(q.ok) << text;
    EXPECT_EQ(q.request.args, json::object()) << text;
  }
}

TEST(BridgeMessage, BadArgumentJsonFailsWithTheDecodersMessage) {
  // The text stops inside the arguments object, so the JSON decoder throws on it.
  const std::string text = R"({"id":3,"cmd":"vpn_connect","args":{"request":{"gateway":)";
  std::string decoder_message;
  // The expected message comes from the same JSON library parsing the same text, so the test
  // follows the library's wording instead of copying it.
  try {
    json ignored = json::parse(text);
    (void)ignored;
  } catch (const json::exception& e) {
    decoder_message = e.what();
  }
  ParsedRequest p = parse_request(text);
  EXPECT_FALSE(p.ok);
  EXPECT_FALSE(decoder_message.empty());
  EXPECT_EQ(p.error, decoder_message);
}

TEST(BridgeMessage, RejectsMessagesWithoutACommandOrWithNonObjectArguments) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A top-level array, a missing or non-string cmd, and args that are neither an object nor null
  // each get their own fixed message.
  const Case cases[] = {
      {R"([1,2])", "invalid message: expected a JSON object"},
      {R"({"id":1})", "invalid message: missing command name"},
      {R"({"id":1,"cmd":5})", "invalid message: missing command name"},
      {R"({"id":1,"cmd":"vpn_connect","args":[1]})", "invalid arguments: expected a JSON object"},
      {R"({"id":1,"cmd":"vpn_connect","args":"x"})", "invalid arguments: expected a JSON object"},
  };
  for (const auto& c : cases) {
    ParsedRequest p = parse_request(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.error, c.error) << c.text;
  }
}

TEST(BridgeReply, EncodesAnyTextAsJsonThatParsesBackToTheSameValue) {
  // Each string either closes a quoted script literal, closes a script element, or holds U+2028
  // and U+2029 line separators together with quotes, a backslash and a newline.
  const std::string hostile[] = {
      "'); globalThis.pwned = 1; ('",
      "</script><script>globalThis.pwned = 1</script>",
      "line\u2028separator\u2029and \"quotes\" \\ and \n newline",
  };
  for (const auto& s : hostile) {
    std::string reply = encode_reply(9, false, s);
    json back = json::parse(reply);
    // The round trip must give back exactly id, ok and value, whatever characters value holds.
    EXPECT_EQ(back, json({{"id", 9}, {"ok", false}, {"value", s}}));
    // Written as ASCII: separators that end a line in script never appear raw.
    for (unsigned char c : reply) EXPECT_LT(c, 0x80);
  }
  // Text that is not UTF-8 is written with replacement characters instead of failing.
  json back = json::parse(encode_reply(1, true, std::string("bad \xff byte")));
  // The lone 0xFF byte becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(back["value"], "bad \xEF\xBF\xBD byte");
}

// Runs the page's bridge script in JavaScriptCore with a stand-in for WebKit's message handler:
// postMessage records the text and returns a promise the test settles with a reply text.
class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh context, so globals such as posted, result and settle never carry
    // over between tests.
    js_ = jsc_context_new();
    // The fake handler is defined before the bridge script is evaluated. Each postMessage
    // overwrites settle, so only the most recent post can be answered.
    eval(R"(
      globalThis.window = globalThis;
      globalThis.posted = [];
      globalThis.window.webkit = { messageHandlers: { ostrel: { postMessage(text) {
        posted.push(text);
        return new Promise((resolve) => { globalThis.settle = resolve; });
      } } } };
    )");
    std::string script(bridge_script());
    eval(script);
    // The shell calls this body with the named arguments `event` and `payload`.
    JSCValue* fn_ctor = jsc_context_get_value(js_, "Function");
    std::string body(emit_function_body());
    // Calling the Function constructor with "event", "payload" and the body builds a function of
    // those two parameters. G_TYPE_NONE ends the variadic argument list.
    emit_ = jsc_value_constructor_call(fn_ctor, G_TYPE_STRING, "event", G_TYPE_STRING, "payload",
                                       G_TYPE_STRING, body.c_str(), G_TYPE_NONE);
    // The constructor is needed only to build emit_, so it is released right away. emit_ and js_
    // are released in TearDown.
    g_object_unref(fn_ctor);
  }
  void TearDown() override {
    g_object_unref(emit_);
    g_object_unref(js_);
  }

  json eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(js_, code.c_str(), static_cast<gssize>(code.size()));
    // A thrown exception is reported as a test failure and then cleared, so the next evaluation
    // starts with no pending exception.
    if (JSCException* e = jsc_context_get_exception(js_)) {
      ADD_FAILURE() << "script threw: " << jsc_exception_get_message(e);
      jsc_context_clear_exception(js_);
    }
    json out;
    // An undefined result stays a null json. Anything else is converted through unindented JSON
    // text, and a null text also yields null.
    if (!jsc_value_is_undefined(v)) {
      char* text = jsc_value_to_json(v, 0);
      out = text ? json::parse(text) : json();
      g_free(text);
    }
    g_object_unref(v);
    return out;
  }

  // Answers the last posted command with the application's reply text, passed as a value.
  void answer(bool ok, const json& value) {
    // posted holds JSON text strings, so the last one is parsed like an incoming message to learn
    // its id.
    json posted = eval("posted[posted.length - 1]");
    ParsedRequest req = parse_request(posted.get<std::string>());
    ASSERT_TRUE(req.ok) << req.error;
    // The reply reuses the request's id and is handed to settle as a string, which resolves the
    // promise that postMessage returned.
    std::string reply = encode_reply(req.request.id, ok, value);
    JSCValue* settle = jsc_context_get_value(js_, "settle");
    JSCValue* r = jsc_value_function_call(settle, G_TYPE_STRING, reply.c_str(), G_TYPE_NONE);
    g_object_unref(r);
    g_object_unref(settle);
  }

  void emit(const std::string& event, const json& payload) {
    // The payload travels as JSON text, matching the string parameter of the emit function.
    std::string text = encode_json(payload);
    JSCValue* r = jsc_value_function_call(emit_, G_TYPE_STRING, event.c_str(), G_TYPE_STRING,
                                          text.c_str(), G_TYPE_NONE);
    g_object_unref(r);
  }

  JSCContext* js_ = nullptr;
  JSCValue* emit_ = nullptr;
};

TEST_F(PageBridge, InvokeSendsNameAndArgumentsAndResolvesWithTheAnswer) {
  eval(R"(globalThis.result = null;
          __OSTREL__.invoke('vpn_select_profile', { profile: 'BASE' })
            .then((v) => { result = { resolved: v }; }, (e) => { result = { rejected: e }; });)");
  // The posted text is decoded by the application's own parser, so both sides must agree on the
  // message format.
  ParsedRequest req = parse_request(eval("posted[0]").get<std::string>());
  ASSERT_TRUE(req.ok);
  EXPECT_EQ(req.request.cmd, "vpn_select_profile");
  EXPECT_EQ(req.request.args, json({{"profile", "BASE"}}));

  json state = {{"phase", "disconnected"}, {"profile", "ULTRA"}, {"mtu", nullptr}};
  answer(true, state);
  // result is read after answer returns, and the null in mtu must survive the round trip.
  EXPECT_EQ(eval("result"), json({{"resolved", state}}));
}

TEST_F(PageBridge, ReturnedStringIsNeverEvaluatedAsScript) {
  // Each string tries to close a quoted literal, a script element or a template substitution.
  // Every iteration starts a new invoke, which replaces settle.
  for (const std::string s : {"'); globalThis.pwned = 1; ('", "\"); globalThis.pwned = 1; (\"",
                              "</script><script>globalThis.pwned = 1</script>",
                              "`${globalThis.pwned = 1}`"}) {
    eval(R"(globalThis.result = null;
            __OSTREL__.invoke('update_feed_url').then((v) => { result = { resolved: v }; });)");
    answer(true, s);
    EXPECT_EQ(eval("result"), json({{"resolved", s}}));
    // The flag stays undefined only if no returned string ran as code.
    EXPECT_EQ(eval("typeof globalThis.pwned"), "undefined");
  }
}

TEST_F(PageBridge, FailedCommandRejectsWithTheErrorText) {
  eval(R"(globalThis.result = null;
          __OSTREL__.invoke('vpn_connect', { request: {} })
            .then((v) => { result = { resolved: v }; }, (e) => { result = { rejected: e }; });)");
  answer(false, "already connected or connecting");
  EXPECT_EQ(eval("result"), json({{"rejected", "already connected or connecting"}}));
}

TEST_F(PageBridge, ArgumentsThatCannotBeWrittenAsJsonRejectWithoutPosting) {
  // A self-referencing object cannot be turned into JSON text, so invoke must reject with the
  // serializer's TypeError.
  eval(R"(globalThis.result = null;
          const loop = {}; loop.self = loop;
          __OSTREL__.invoke('vpn_set_toggles', { toggles: loop })
            .then((v) => { result = { resolved: v }; }, (e) => { result = { rejected: String(e) }; });)");
  // An empty posted array shows that nothing reached the message handler.
  EXPECT_EQ(eval("posted.length"), 0);
  json result = eval("result");
  ASSERT_TRUE(result.contains("rejected"));
  EXPECT_NE(result["rejected"].get<std::string>().find("TypeError"), std::string::npos);
}

TEST_F(PageBridge, EventsReachListenersUntilTheyUnlisten) {
  // Sent before the page listens (the start-up state): kept and handed to the first listener.
  emit("vpn://status", {{"phase", "disconnected"}});
  eval(R"(globalThis.seen = [];
          globalThis.stop = __OSTREL__.listen('vpn://status', (s) => seen.push(s));)");
  // The error field carries script-breaking text, which must arrive as plain data in seen.
  emit("vpn://status", {{"phase", "connecting"}, {"error", "'); globalThis.pwned = 1; ('"}});
  emit("other://event", {{"phase", "ignored"}});
  eval("stop()");
  // This event is sent after stop(), so it must not appear in seen.
  emit("vpn://status", {{"phase", "connected"}});
  EXPECT_EQ(eval("seen"),
            json::array({{{"phase", "disconnected"}},
                         {{"phase", "connecting"}, {"error", "'); globalThis.pwned = 1; ('"}}}));
  EXPECT_EQ(eval("typeof globalThis.pwned"), "undefined");
}

TEST_F(PageBridge, TheBridgeObjectCannotBeReplacedByThePage) {
  // Both replacement attempts are wrapped in try, so the test passes whether the writes throw or
  // are silently ignored; only the later invoke is checked.
  eval(R"(try { window.__OSTREL__ = { invoke: () => 'fake' }; } catch (e) {}
          try { window.__OSTREL__.invoke = () => 'fake'; } catch (e) {})");
  eval(R"(globalThis.result = null;
          __OSTREL__.invoke('vpn_status').then((v) => { result = v; });)");
  answer(true, "real");
  // The promise resolves with the answered value, which shows that the original invoke still posts
  // and waits for its reply.
  EXPECT_EQ(eval("result"), "real");
}

}  // namespace
}  // namespace ostrel::shell
