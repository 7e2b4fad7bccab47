/*
 * Turns the release document's JSON text into a ReleaseInfo, or into an error naming the missing
 * or mistyped member. The version comes from "version", or from "name" when "version" is absent.
 * "notes" and "pub_date" are optional but must be strings when present. When a "platforms" object
 * exists, url and signature are read from its linux-x86_64 entry; otherwise they are read from the
 * top level. text_member does every string lookup.
 */
#include <nlohmann/json.hpp>

#include "ostrel/shell/updater.hpp"

namespace ostrel::shell {
namespace {

// The platform entry this build reads from "platforms".
constexpr const char* kPlatform = "linux-x86_64";

// A text member: its value, or an error naming what is wrong with it.
struct Text {
  std::string value;
  std::string error;
};
// where appears only in the missing-member message. A wrongly typed member is reported by its name
// alone.
Text text_member(const nlohmann::json& obj, const char* name, const char* where) {
  const auto it = obj.find(name);
  if (it == obj.end()) return {{}, std::string("release document: ") + where + " has no \"" + name + "\""};
  if (!it->is_string()) return {{}, std::string("release document: \"") + name + "\" is not a string"};
  return {it->get<std::string>(), {}};
}

}  // namespace

Result<ReleaseInfo, std::string> parse_release_document(std::string_view json_text) {
  // With exceptions off, malformed text gives a discarded value instead of throwing, so it is
  // reported through the same message as a non-object.
  const auto doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::string("release document is not a JSON object");

  ReleaseInfo info;
  if (!doc.contains("version") && !doc.contains("name")) return std::string("release document has no \"version\"");
  // When both members are present, "version" wins over "name".
  auto version = text_member(doc, doc.contains("version") ? "version" : "name", "the document");
  if (!version.error.empty()) return version.error;
  info.version = version.value;
  for (auto [name, field] : {std::pair{"notes", &info.notes}, std::pair{"pub_date", &info.pub_date}}) {
    if (doc.contains(name)) {
      auto value = text_member(doc, name, "the document");
      if (!value.error.empty()) return value.error;
      *field = value.value;
    }
  }

  // entry points into doc, which is const and outlives every use of it in this function.
  const nlohmann::json* entry = &doc;
  const char* where = "the document";
  if (doc.contains("platforms")) {
    const auto& platforms = doc["platforms"];
    // A "platforms" member that is not an object, or that lacks a linux-x86_64 object, is reported
    // as missing the entry, with no fallback to the top level.
    if (!platforms.is_object() || !platforms.contains(kPlatform) || !platforms[kPlatform].is_object()) {
      return std::string("release document has no entry for ") + kPlatform;
    }
    entry = &platforms[kPlatform];
    where = "the platform entry";
  }
  auto url = text_member(*entry, "url", where);
  if (!url.error.empty()) return url.error;
  auto signature = text_member(*entry, "signature", where);
  if (!signature.error.empty()) return signature.error;
  info.url = url.value;
  info.signature = signature.value;
  return info;
}

}  // namespace ostrel::shell
