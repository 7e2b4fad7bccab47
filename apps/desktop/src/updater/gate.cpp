/*
 * Decides whether a signed update manifest may be installed on this client. It decodes the pinned
 * key, parses the envelope, checks its signature and reads the signed body; only then does it
 * evaluate the update plan and map it to a status and message. Every early refusal comes from
 * rejected, which leaves signature_ok and may_install false, while plan results come from
 * verified. to_json gives the printed form, and this_install describes the running build as the
 * client.
 */
#include "ostrel/desktop/updater/gate.hpp"

#include <cstdio>
#include <cstdlib>

#include "ostrel/common/hex.hpp"
#include "ostrel/update/manifest.hpp"
#include "ostrel/update/release_settings.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::updater {
namespace {

// A refusal: apart from the message, every field keeps its default value.
GateOutcome rejected(std::string message) {
  GateOutcome o;
  o.message = std::move(message);
  return o;
}

GateOutcome verified(GateStatus status, std::string_view message) {
  GateOutcome o;
  o.signature_ok = true;
  o.status = status;
  o.message = std::string(message);
  return o;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const GateOutcome& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["signature_ok"] = o.signature_ok;
  // The name table is indexed by the status's numeric value, so it must list names in GateStatus
  // order.
  j["status"] = std::string(kGateStatusNames[static_cast<std::size_t>(o.status)]);
  j["target"] = optional_text(o.target);
  j["artifact_url"] = optional_text(o.artifact_url);
  j["artifact_sha512"] = optional_text(o.artifact_sha512);
  j["may_install"] = o.may_install;
  j["mandatory"] = o.mandatory;
  j["message"] = o.message;
  return j;
}

update::ClientState this_install(std::string device_id) {
  auto version = update::Version::parse(update::kAppVersion);
  if (!version) {
    // The build's own version number; a build whose version does not parse is broken.
    std::fprintf(stderr, "fatal: application version does not parse: %s\n", version.error().to_string().c_str());
    std::abort();
  }
  // Architecture, channel and platform are fixed here; only the device identifier comes from the
  // caller.
  return update::ClientState{std::move(*version), std::move(device_id), update::Arch::X86_64, update::Channel::Stable,
                             update::Platform::Linux};
}

GateOutcome gate(std::string_view manifest_text, std::string_view pinned_key_hex, const update::ClientState& client) {
  // Step 1: the key, decoded at every use.
  auto key = hex::decode(update::utf8::trim(pinned_key_hex));
  if (!key) return rejected("pinned key is not valid hex: " + key.error());

  // Step 2: the envelope.
  auto envelope = update::SignedManifest::from_json(manifest_text);
  if (!envelope) return rejected("manifest did not parse: " + envelope.error().to_string());

  // Steps 3 and 4: a bad signature and an unreadable signed body are refused alike.
  if (!envelope->verify(*key)) return rejected(std::string(kRefusal));
  auto manifest = envelope->manifest();
  if (!manifest) return rejected(std::string(kRefusal));

  // Step 5: the plan.
  const update::UpdatePlan plan = update::plan::evaluate(client, *manifest);
  switch (plan.kind) {
    case update::UpdatePlan::Kind::NoUpdate: {
      const update::MinSupported* floor = update::plan::floor_for(*manifest, client.platform);
      // Unsupported only when the manifest names a floor for this platform and the client's
      // version is below it; without a floor the result is UpToDate.
      const bool below = floor && client.version < floor->version;
      return verified(below ? GateStatus::Unsupported : GateStatus::UpToDate, kNoApplicableUpdate);
    }
    // A deferred update reports its target but no artifact, and may_install stays false.
    case update::UpdatePlan::Kind::Deferred: {
      GateOutcome o = verified(GateStatus::Deferred, kDeferredMessage);
      o.target = plan.version->to_string();
      return o;
    }
    case update::UpdatePlan::Kind::Optional:
    case update::UpdatePlan::Kind::Mandatory: {
      const bool mandatory = plan.kind == update::UpdatePlan::Kind::Mandatory;
      GateOutcome o = verified(mandatory ? GateStatus::Mandatory : GateStatus::Optional,
                               mandatory ? kMandatoryMessage : kOptionalMessage);
      o.target = plan.version->to_string();
      o.artifact_url = plan.artifact->url;
      o.artifact_sha512 = plan.artifact->sha512;
      // Only these two plan kinds set may_install, which is what lets the apply step go on to the
      // facility.
      o.may_install = true;
      o.mandatory = mandatory;
      return o;
    }
  }
  // Reached only if plan.kind holds a value that none of the cases above lists.
  return rejected(std::string(kRefusal));
}

}  // namespace ostrel::updater
