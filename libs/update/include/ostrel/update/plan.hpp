#pragma once
// Release planning: which release, if any, this installation should move to, and whether it
// must.

#include <optional>
#include <string>

#include "ostrel/update/manifest.hpp"
#include "ostrel/update/version.hpp"

namespace ostrel::update {

// The installation as the planner sees it.
struct ClientState {
  Version version;
  std::string device_id;
  Arch arch = Arch::X86_64;
  Channel channel = Channel::Stable;
  Platform platform = Platform::Linux;
};

struct UpdatePlan {
  enum class Kind : std::uint8_t {
    NoUpdate,   // nothing newer applies (or below the floor with nowhere to go)
    Deferred,   // a newer release exists; this installation is not in its rollout yet
    Optional,   // a newer release is offered
    Mandatory,  // below the platform's floor: must update
  };
  Kind kind = Kind::NoUpdate;
  std::optional<Version> version;    // the candidate's, for every kind but NoUpdate
  std::optional<Artifact> artifact;  // the candidate's first matching package, for Optional and Mandatory
};

namespace plan {

// True when `artifact` is for the client's platform and its architecture fits (equal, or
// either side universal).
[[nodiscard]] bool artifact_matches(const ClientState& client, const Artifact& artifact);

// True when a release on `release` is visible to an installation following `client`
// (stable sees stable; beta sees stable and beta; canary sees all).
[[nodiscard]] bool channel_admits(Channel client, Channel release);

// The first "minSupported" entry for the client's platform, if any; later ones never count.
[[nodiscard]] const MinSupported* floor_for(const Manifest& manifest, Platform platform);

// The plan for `client`: the greatest newer release that the channel admits and that has a
// matching package (the last one listed among equal versions); Mandatory below the floor
// whatever the rollout; otherwise Optional or Deferred by the release's rollout share.
[[nodiscard]] UpdatePlan evaluate(const ClientState& client, const Manifest& manifest);

}  // namespace plan
}  // namespace ostrel::update
