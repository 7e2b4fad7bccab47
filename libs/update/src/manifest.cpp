/*
 * Turns manifest JSON text into records. json::parse builds the tree, and a Decoder then walks it
 * into Manifest or SignedManifest, checking type, presence, integer width and enum names field by
 * field. Every fault, from the reader or the decoder, travels as a json::SyntaxError holding a
 * byte offset, and read() turns it into a Decode error that ends with the line and column.
 * SignedManifest keeps its body as raw text, and manifest() decodes that body as a document of its
 * own. to_json writes the envelope back with its members in a fixed order.
 */
#include "ostrel/update/manifest.hpp"

#include "json_reader.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::update {
namespace {

using json::Value;

// Turns the tree of one document into records, failing with the reader's message and the
// position of the value at fault.
class Decoder {
 public:
  // Throws the reader's own error type, so read() handles parse and decode faults in one catch.
  [[noreturn]] void fail(const std::string& msg, std::size_t offset) const {
    throw json::SyntaxError{msg, offset};
  }

  // A number counts as an integer unless its literal contains '.', 'e' or 'E'. Strings are shown
  // through utf8::quoted, so control characters and stray bytes stay readable.
  static std::string describe(const Value& v) {
    switch (v.type) {
      case Value::Type::Null: return "null";
      case Value::Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
      case Value::Type::Number:
        return v.text.find_first_of(".eE") == std::string::npos ? "integer `" + v.text + "`"
                                                                 : "floating point `" + v.text + "`";
      case Value::Type::String: return "string " + utf8::quoted(v.text);
      case Value::Type::Array: return "sequence";
      case Value::Type::Object: return "map";
    }
    return "value";
  }

  [[noreturn]] void wrong_type(const Value& v, std::string_view expected) const {
    fail("invalid type: " + describe(v) + ", expected " + std::string(expected), v.offset);
  }

  const Value& object(const Value& v, std::string_view what) const {
    if (v.type != Value::Type::Object) wrong_type(v, what);
    return v;
  }

  // A linear search. The reader refuses duplicate keys, so the first match is the only one.
  static const Value* find(const Value& obj, std::string_view key) {
    for (const auto& m : obj.members) {
      if (m.key == key) return &m.value;
    }
    return nullptr;
  }

  const Value& required(const Value& obj, std::string_view key) const {
    const Value* v = find(obj, key);
    // A missing field is reported at the enclosing object's closing brace.
    if (!v) fail("missing field `" + std::string(key) + "`", obj.end_offset);
    return *v;
  }

  // Accepts only integer literals within `bits` bits. Example: "-0" gives 0, "-1" and "256" with 8
  // bits fail as invalid values, and "1.0" or "1e2" fail as the wrong type.
  std::uint64_t unsigned_int(const Value& v, unsigned bits) const {
    // Appended rather than "u" + to_string(bits): g++ 12 at -O3 reports a false -Wrestrict
    // overlap for the latter.
    std::string expected = "u";
    expected += std::to_string(bits);
    if (v.type != Value::Type::Number) wrong_type(v, expected);
    if (v.text.find_first_of(".eE") != std::string::npos) wrong_type(v, expected);
    std::string_view digits = v.text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    const auto n = parse_decimal_u64(digits);
    // The 64-bit case is handled on its own because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t max = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    if (!n || *n > max || (negative && *n != 0)) {
      fail("invalid value: integer `" + v.text + "`, expected " + expected, v.offset);
    }
    return *n;
  }

  std::string string(const Value& v) const {
    if (v.type != Value::Type::String) wrong_type(v, "a string");
    return v.text;
  }

  std::optional<std::string> optional_string(const Value& obj, std::string_view key) const {
    const Value* v = find(obj, key);
    // Both an absent member and a null member give nullopt; any other non-string type is an error.
    if (!v || v->type == Value::Type::Null) return std::nullopt;
    return string(*v);
  }

  std::uint8_t percent(const Value& obj) const {
    const Value* v = find(obj, "rollout");
    // An absent rollout means 100. A null one fails with "expected u8", and values up to 255 pass
    // unchanged; evaluate treats anything from 100 up as offered to all.
    return v ? static_cast<std::uint8_t>(unsigned_int(*v, 8)) : 100;
  }

  template <typename E, std::size_t N>
  E enumeration(const Value& v, const std::array<std::string_view, N>& names) const {
    if (v.type != Value::Type::String) wrong_type(v, "a string");
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == v.text) return static_cast<E>(i);
    }
    // The unknown name is passed through utf8::lossy before it goes into the message.
    fail(unknown_variant_message(utf8::lossy(v.text), names), v.offset);
  }

  template <typename T, typename F>
  std::vector<T> list(const Value& v, F&& item) const {
    if (v.type != Value::Type::Array) wrong_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& i : v.items) out.push_back(item(i));
    return out;
  }

  Version version(const Value& v) const {
    object(v, "struct Version");
    Version out;
    out.major = unsigned_int(required(v, "major"), 64);
    out.minor = unsigned_int(required(v, "minor"), 64);
    out.patch = unsigned_int(required(v, "patch"), 64);
    // Taken as it stands: the identifiers are not checked the way Version::parse checks them.
    if (const Value* pre = find(v, "pre")) {
      out.pre = list<std::string>(*pre, [&](const Value& i) { return string(i); });
    }
    return out;
  }

  Artifact artifact(const Value& v) const {
    object(v, "struct Artifact");
    Artifact a;
    // Fields are checked in this fixed order, not in document order, so the first error reported
    // follows this order.
    a.platform = enumeration<Platform>(required(v, "platform"), kPlatformNames);
    a.arch = enumeration<Arch>(required(v, "arch"), kArchNames);
    a.format = enumeration<Format>(required(v, "format"), kFormatNames);
    a.url = string(required(v, "url"));
    a.size = unsigned_int(required(v, "size"), 64);
    a.sha512 = string(required(v, "sha512"));
    a.min_os = optional_string(v, "minOs");
    return a;
  }

  Release release(const Value& v) const {
    object(v, "struct Release");
    Release r;
    r.version = version(required(v, "version"));
    r.channel = enumeration<Channel>(required(v, "channel"), kChannelNames);
    r.published = unsigned_int(required(v, "published"), 64);
    r.rollout = percent(v);
    r.notes = optional_string(v, "notes");
    r.artifacts = list<Artifact>(required(v, "artifacts"), [&](const Value& i) { return artifact(i); });
    return r;
  }

  MinSupported min_supported(const Value& v) const {
    object(v, "struct MinSupported");
    MinSupported m;
    m.platform = enumeration<Platform>(required(v, "platform"), kPlatformNames);
    m.version = version(required(v, "version"));
    return m;
  }

  FeatureFlag feature(const Value& v) const {
    object(v, "struct FeatureFlag");
    FeatureFlag f;
    f.key = string(required(v, "key"));
    f.min_version = version(required(v, "minVersion"));
    f.rollout = percent(v);
    f.entitlement = optional_string(v, "entitlement");
    f.description = optional_string(v, "description");
    return f;
  }

  Manifest manifest(const Value& v) const {
    object(v, "struct Manifest");
    Manifest m;
    // The 32-bit limit is checked first, so the cast cannot truncate.
    m.schema_version = static_cast<std::uint32_t>(unsigned_int(required(v, "schemaVersion"), 32));
    m.generated_at = unsigned_int(required(v, "generatedAt"), 64);
    m.key_id = string(required(v, "keyId"));
    m.releases = list<Release>(required(v, "releases"), [&](const Value& i) { return release(i); });
    // When these lists are absent they stay empty; when present they must be arrays, and null is
    // refused.
    if (const Value* l = find(v, "minSupported")) {
      m.min_supported = list<MinSupported>(*l, [&](const Value& i) { return min_supported(i); });
    }
    if (const Value* l = find(v, "features")) {
      m.features = list<FeatureFlag>(*l, [&](const Value& i) { return feature(i); });
    }
    return m;
  }

  SignedManifest envelope(const Value& v) const {
    object(v, "struct SignedManifest");
    SignedManifest e;
    e.body = string(required(v, "body"));
    e.key_id = string(required(v, "keyId"));
    const Value& profile = required(v, "profile");
    if (profile.type != Value::Type::String) wrong_type(profile, "a string");
    auto p = profile_from_json_name(profile.text);
    // The message lists these three profile names whenever profile_from_json_name finds no match.
    if (!p) fail(unknown_variant_message(utf8::lossy(profile.text), std::array<std::string_view, 3>{"BASE", "STRONG", "ULTRA"}),
                 profile.offset);
    e.profile = *p;
    e.signature = string(required(v, "signature"));
    return e;
  }
};

// Parses `text` and decodes it with `decode`, turning any fault into a Decode error that
// names its position.
template <typename T, typename F>
UpdateResult<T> read(std::string_view text, F&& decode) {
  try {
    const Value root = json::parse(text);
    return decode(Decoder{}, root);
  } catch (const json::SyntaxError& e) {
    return UpdateError::decode(e.message + json::position_suffix(text, e.offset));
  }
}

}  // namespace

std::optional<Channel> channel_from_name(std::string_view text) {
  for (std::size_t i = 0; i < kChannelNames.size(); ++i) {
    if (kChannelNames[i] == text) return static_cast<Channel>(i);
  }
  return std::nullopt;
}

UpdateResult<Manifest> Manifest::from_json(std::string_view text) {
  return read<Manifest>(text, [](const Decoder& d, const Value& root) { return d.manifest(root); });
}

UpdateResult<SignedManifest> SignedManifest::from_json(std::string_view text) {
  return read<SignedManifest>(text, [](const Decoder& d, const Value& root) { return d.envelope(root); });
}

// The body is decoded as a separate document, so any error position counts from the start of the
// body text, not from the envelope.
UpdateResult<Manifest> SignedManifest::manifest() const { return Manifest::from_json(body); }

// The three free-text members are checked because json_quoted requires valid UTF-8. Members are
// written in the fixed order body, keyId, profile, signature.
UpdateResult<std::string> SignedManifest::to_json() const {
  for (const std::string* text : {&body, &key_id, &signature}) {
    if (!utf8::is_valid(*text)) return UpdateError::encode("envelope member is not valid UTF-8");
  }
  return "{\"body\":" + utf8::json_quoted(body) + ",\"keyId\":" + utf8::json_quoted(key_id) +
         ",\"profile\":" + utf8::json_quoted(json_name(profile)) +
         ",\"signature\":" + utf8::json_quoted(signature) + "}";
}

}  // namespace ostrel::update
