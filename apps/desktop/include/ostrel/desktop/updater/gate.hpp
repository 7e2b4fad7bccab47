#pragma once
// The update gate: checks a signed release manifest against the pinned release key, plans
// the update for this installation and answers what was found and whether installing is
// allowed. Every problem with the manifest or the key is an outcome, never an error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ostrel/update/plan.hpp"

namespace ostrel::updater {

enum class GateStatus : std::uint8_t { Rejected, UpToDate, Unsupported, Deferred, Optional, Mandatory };
inline constexpr std::array<std::string_view, 6> kGateStatusNames = {"rejected", "up_to_date", "unsupported",
                                                                     "deferred", "optional",   "mandatory"};
static_assert(kGateStatusNames.size() == static_cast<std::size_t>(GateStatus::Mandatory) + 1);

inline constexpr std::string_view kNoApplicableUpdate = "no applicable update";
inline constexpr std::string_view kDeferredMessage =
    "update available but this device is not in the current rollout wave yet";
inline constexpr std::string_view kOptionalMessage = "optional update available";
inline constexpr std::string_view kMandatoryMessage = "mandatory update: current build is below the security floor";
inline constexpr std::string_view kRefusal =
    "manifest ML-DSA signature did NOT verify against the pinned release key \xe2\x80\x94 refusing";

struct GateOutcome {
  bool signature_ok = false;  // the signature verified and the body was read
  GateStatus status = GateStatus::Rejected;
  std::optional<std::string> target;  // the planned version's text
  std::optional<std::string> artifact_url;
  std::optional<std::string> artifact_sha512;
  bool may_install = false;
  bool mandatory = false;
  std::string message;
};

// {"signature_ok", "status", "target", "artifact_url", "artifact_sha512", "may_install",
// "mandatory", "message"} in that order, absent values as null.
[[nodiscard]] nlohmann::ordered_json to_json(const GateOutcome& outcome);

// This installation: the build's own version, `device_id`, x86_64, stable, linux.
[[nodiscard]] update::ClientState this_install(std::string device_id);

// Runs the gate over `manifest_text` with the release key given as hex text (white space
// around it ignored). Pure: reads and writes nothing else.
[[nodiscard]] GateOutcome gate(std::string_view manifest_text, std::string_view pinned_key_hex,
                               const update::ClientState& client);

}  // namespace ostrel::updater
