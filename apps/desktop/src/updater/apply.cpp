#include "ostrel/desktop/updater/apply.hpp"

#include "ostrel/desktop/updater/device_id.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/shell/updater_settings.hpp"
#include "ostrel/update/release_settings.hpp"

namespace ostrel::updater {
namespace {

ApplyResult succeed(std::string text) { return {true, std::move(text)}; }
ApplyResult fail(std::string text) { return {false, std::move(text)}; }

}  // namespace

ApplySettings built_in_apply_settings() {
  ApplySettings s;
  s.pinned_key_hex = std::string(update::kPinnedReleaseKeyHex);
  s.client = this_install(device_id());
  s.facility.endpoint = std::string(shell::updater_settings::kEndpoint);
  s.facility.pubkey_base64 = std::string(shell::updater_settings::kPubkeyBase64);
  s.facility.current_version = s.client.version.to_string();
  return s;
}

ApplyResult update_apply(std::string_view manifest_text, const ApplySettings& settings) {
  const GateOutcome outcome = gate(manifest_text, settings.pinned_key_hex, settings.client);
  if (!outcome.signature_ok) return fail("refused: " + outcome.message);
  // Up to date, unsupported or not yet in this device's rollout wave: the facility is never
  // contacted.
  if (!outcome.may_install) return succeed("no install: " + outcome.message);

  // The gate only admits an update; what is installed is what the facility's own release
  // document names, verified against the facility's own key.
  auto facility = shell::Updater::create(settings.facility);
  if (!facility.ok()) return fail("updater unavailable: " + facility.error());
  auto release = facility->check();
  if (!release.ok()) return fail("plumbing check failed: " + release.error());
  if (!*release) return succeed("plumbing reports nothing to install");

  auto package = facility->download(**release, nullptr, nullptr);
  if (!package.ok()) return fail("install failed: " + package.error());
  auto installed = facility->install(**release, *package);
  if (!installed.ok()) return fail("install failed: " + installed.error());
  return succeed("installed " + outcome.target.value_or("") + " (ML-DSA gate + minisign both verified)");
}

}  // namespace ostrel::updater
