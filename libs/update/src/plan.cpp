#include "ostrel/update/plan.hpp"

#include <cstdio>
#include <cstdlib>

#include "ostrel/update/rollout.hpp"

namespace ostrel::update::plan {
namespace {

const Artifact& first_matching(const ClientState& client, const Release& release) {
  for (const auto& a : release.artifacts) {
    if (artifact_matches(client, a)) return a;
  }
  // Matching is part of qualifying, so a candidate without a match is a fault of this code.
  std::fputs("candidate always has a matching artifact\n", stderr);
  std::abort();
}

bool has_match(const ClientState& client, const Release& release) {
  for (const auto& a : release.artifacts) {
    if (artifact_matches(client, a)) return true;
  }
  return false;
}

}  // namespace

bool artifact_matches(const ClientState& client, const Artifact& artifact) {
  if (artifact.platform != client.platform) return false;
  return client.arch == Arch::Universal || artifact.arch == Arch::Universal || artifact.arch == client.arch;
}

bool channel_admits(Channel client, Channel release) { return release <= client; }

const MinSupported* floor_for(const Manifest& manifest, Platform platform) {
  for (const auto& m : manifest.min_supported) {
    if (m.platform == platform) return &m;
  }
  return nullptr;
}

UpdatePlan evaluate(const ClientState& client, const Manifest& manifest) {
  // Step 1: the candidate; ">=" lets the last of equal versions win.
  const Release* candidate = nullptr;
  for (const auto& r : manifest.releases) {
    if (!channel_admits(client.channel, r.channel) || !(r.version > client.version) || !has_match(client, r)) continue;
    if (!candidate || r.version >= candidate->version) candidate = &r;
  }

  // Step 2: below the floor, the candidate is required whatever its rollout.
  if (const MinSupported* floor = floor_for(manifest, client.platform); floor && client.version < floor->version) {
    if (!candidate) return {};
    return {UpdatePlan::Kind::Mandatory, candidate->version, first_matching(client, *candidate)};
  }

  // Step 3.
  if (!candidate) return {};

  // Step 4: the staged rollout.
  const Artifact& artifact = first_matching(client, *candidate);
  const unsigned r = candidate->rollout;
  bool offered;
  if (r >= 100) {
    offered = true;
  } else if (r == 0) {
    offered = false;
  } else {
    offered = rollout::percentile(client.device_id, candidate->version.to_string()) < r;
  }
  if (!offered) return {UpdatePlan::Kind::Deferred, candidate->version, std::nullopt};
  return {UpdatePlan::Kind::Optional, candidate->version, artifact};
}

}  // namespace ostrel::update::plan
