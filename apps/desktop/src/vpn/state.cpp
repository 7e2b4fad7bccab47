// VpnState and its companions as JSON, both ways.

#include "ostrel/desktop/vpn.hpp"

namespace ostrel::vpn {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// What a JSON value is, in the words of the decoding errors: `string "x"`, `integer `5``,
// `boolean `true``, `null`, `a sequence`, `a map`.
std::string describe(const json& j) {
  // Strings go through dump, so they come out quoted and escaped, as in string "x"; any type not
  // listed, such as binary or discarded, falls to the plain word "value".
  switch (j.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      return "string " + j.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + j.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + j.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Builds the decoder's type error, for example the integer 7 checked against "a string" gives
// "invalid type: integer `7`, expected a string".
std::string invalid_type(const json& j, std::string_view expected) {
  return "invalid type: " + describe(j) + ", expected " + std::string(expected);
}

// For example missing("auto_connect") gives "missing field `auto_connect`", the text the command
// tests expect.
std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// A member that must be present (and not null where the type has no null).
const json* member(const json& obj, std::string_view name) {
  // A member that is present but null is still returned, so each caller decides for itself whether
  // null means absent.
  auto it = obj.find(std::string(name));
  return it == obj.end() ? nullptr : &*it;
}

// An absent member gives the missing-field text; a null or any other non-boolean value gives an
// invalid-type error instead.
Decoded<bool> bool_member(const json& obj, std::string_view name) {
  const json* v = member(obj, name);
  if (!v) return missing(name);
  if (!v->is_boolean()) return invalid_type(*v, "a boolean");
  return v->get<bool>();
}

template <std::size_t N>
Result<std::size_t, std::string> variant_index(const json& j, const std::array<std::string_view, N>& names) {
  if (!j.is_string()) return invalid_type(j, "a string");
  const auto& s = j.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == s) return i;
  }
  return unknown_variant_message(s, names);
}

// An empty optional becomes JSON null, so the member is always written and the record keeps the
// same set of keys.
ordered_json optional_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

}  // namespace

// Both lookups index the name tables by the enumerator's value, so every enumerator must have an
// entry at its own position.
std::string_view phase_name(Phase p) { return kPhaseNames[static_cast<int>(p)]; }
std::string_view mode_name(VpnMode m) { return kModeNames[static_cast<int>(m)]; }

// The "cidrs" member is written only for include and exclude, so a full tunnel serialises as just
// {"kind":"full"}.
ordered_json to_json(const SplitTunnel& s) {
  ordered_json j = ordered_json::object();
  j["kind"] = SplitTunnel::kKindNames[static_cast<int>(s.kind)];
  if (s.kind != SplitTunnel::Kind::Full) j["cidrs"] = s.cidrs;
  return j;
}

ordered_json to_json(const Toggles& t) {
  ordered_json j = ordered_json::object();
  j["kill_switch"] = t.kill_switch;
  j["dns_protection"] = t.dns_protection;
  j["split_tunnel"] = to_json(t.split_tunnel);
  j["auto_connect"] = t.auto_connect;
  return j;
}

ordered_json to_json(const TunnelCrypto& c) {
  ordered_json j = ordered_json::object();
  j["kem"] = c.kem;
  j["sig"] = c.sig;
  j["aead"] = c.aead;
  j["mode"] = c.mode;
  j["post_quantum"] = c.post_quantum;
  j["gateway_identity"] = c.gateway_identity;
  return j;
}

// ordered_json keeps insertion order, so the members appear in exactly this order and the page
// reads them as sent; every one of the 14 is always written, with null for absent values.
ordered_json to_json(const VpnState& s) {
  ordered_json j = ordered_json::object();
  j["phase"] = phase_name(s.phase);
  j["profile"] = json_name(s.profile);
  j["toggles"] = to_json(s.toggles);
  j["gateway"] = optional_text(s.gateway);
  j["assigned_ip"] = optional_text(s.assigned_ip);
  j["gateway_ip"] = optional_text(s.gateway_ip);
  j["dns_servers"] = s.dns_servers;
  j["mtu"] = s.mtu ? ordered_json(*s.mtu) : ordered_json(nullptr);
  j["crypto"] = s.crypto ? to_json(*s.crypto) : ordered_json(nullptr);
  j["uptime_secs"] = s.uptime_secs;
  j["rekeys"] = s.rekeys;
  j["keepalives"] = s.keepalives;
  j["error"] = optional_text(s.error);
  j["system_tunnel_active"] = s.system_tunnel_active;
  return j;
}

// Only the string check is done here; the accepted names and the unknown-variant message come from
// profile_from_json_name.
Decoded<VpnProfile> profile_from_json(const json& j) {
  if (!j.is_string()) return invalid_type(j, "a string");
  return profile_from_json_name(j.get_ref<const std::string&>());
}

Decoded<VpnMode> mode_from_json(const json& j) {
  auto i = variant_index(j, kModeNames);
  // The error string is moved out of the failed lookup and returned as this decoder's failure.
  if (!i) return std::move(i).error();
  return static_cast<VpnMode>(i.value());
}

// The kind is decoded first; for a full tunnel any "cidrs" member is ignored, while include and
// exclude need an array in which every element is a string, and the first element that is not
// fails the whole value.
Decoded<SplitTunnel> split_tunnel_from_json(const json& j) {
  if (!j.is_object()) return invalid_type(j, "internally tagged enum SplitTunnel");
  const json* kind = member(j, "kind");
  if (!kind) return missing("kind");
  auto i = variant_index(*kind, SplitTunnel::kKindNames);
  if (!i) return std::move(i).error();
  SplitTunnel out;
  out.kind = static_cast<SplitTunnel::Kind>(i.value());
  if (out.kind == SplitTunnel::Kind::Full) return out;
  const json* cidrs = member(j, "cidrs");
  if (!cidrs) return missing("cidrs");
  if (!cidrs->is_array()) return invalid_type(*cidrs, "a sequence");
  for (const auto& c : *cidrs) {
    if (!c.is_string()) return invalid_type(c, "a string");
    out.cidrs.push_back(c.get<std::string>());
  }
  return out;
}

// Members are checked in this order, so the first problem found is the one reported, for example a
// record lacking only auto_connect gives "missing field `auto_connect`".
Decoded<Toggles> toggles_from_json(const json& j) {
  if (!j.is_object()) return invalid_type(j, "struct Toggles");
  Toggles t;
  auto kill = bool_member(j, "kill_switch");
  if (!kill) return std::move(kill).error();
  auto dns = bool_member(j, "dns_protection");
  if (!dns) return std::move(dns).error();
  const json* split = member(j, "split_tunnel");
  if (!split) return missing("split_tunnel");
  auto st = split_tunnel_from_json(*split);
  if (!st) return std::move(st).error();
  auto autoc = bool_member(j, "auto_connect");
  if (!autoc) return std::move(autoc).error();
  t.kill_switch = kill.value();
  t.dns_protection = dns.value();
  t.split_tunnel = std::move(st).value();
  t.auto_connect = autoc.value();
  return t;
}

// Gateway and profile are required; mode, gateway_id and toggles may be absent or null, and then
// the defaults of ConnectRequest stay. The gateway is only checked to be a string here; its
// address syntax is judged later.
Decoded<ConnectRequest> connect_request_from_json(const json& j) {
  if (!j.is_object()) return invalid_type(j, "struct ConnectRequest");
  ConnectRequest r;
  const json* gateway = member(j, "gateway");
  if (!gateway) return missing("gateway");
  if (!gateway->is_string()) return invalid_type(*gateway, "a string");
  r.gateway = gateway->get<std::string>();

  const json* profile = member(j, "profile");
  if (!profile) return missing("profile");
  auto p = profile_from_json(*profile);
  if (!p) return std::move(p).error();
  r.profile = p.value();

  // Null is treated like absence for this optional member, so an explicit null keeps the default
  // mode.
  if (const json* mode = member(j, "mode"); mode && !mode->is_null()) {
    auto m = mode_from_json(*mode);
    if (!m) return std::move(m).error();
    r.mode = m.value();
  }
  if (const json* id = member(j, "gateway_id"); id && !id->is_null()) {
    if (!id->is_string()) return invalid_type(*id, "a string");
    r.gateway_id = id->get<std::string>();
  }
  if (const json* toggles = member(j, "toggles"); toggles && !toggles->is_null()) {
    auto t = toggles_from_json(*toggles);
    if (!t) return std::move(t).error();
    r.toggles = std::move(t).value();
  }
  return r;
}

}  // namespace ostrel::vpn
