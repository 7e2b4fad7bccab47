/*
 * Tests the rollout percentile against fixed expected values. It also runs plan::evaluate on a
 * table of client and manifest pairs, checking the plan's kind, offered version and chosen
 * artifact. Small builders fill in defaults, so each case states only what it varies.
 */
#include "ostrel/update/plan.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ostrel/update/rollout.hpp"

namespace ostrel::update {
namespace {

// The parse result is dereferenced unchecked, so every literal given here must be a valid version.
Version ver(std::string_view text) { return *Version::parse(text); }

Artifact pkg(std::string url, Platform platform = Platform::Linux, Arch arch = Arch::X86_64) {
  // The digest derives from the url, so the loop below can tell the chosen artifact was copied in
  // full.
  std::string digest = "sha-" + url;
  return Artifact{platform, arch, Format::Deb, std::move(url), 1234, std::move(digest), std::nullopt};
}

// Every release is published at 1 with no notes, and rollout defaults to 100, which offers to
// every device.
Release rel(std::string_view version, std::vector<Artifact> artifacts, Channel channel = Channel::Stable,
            std::uint8_t rollout = 100) {
  return Release{ver(version), channel, 1, rollout, std::nullopt, std::move(artifacts)};
}

// The default device dev-79 has percentile 1 for "0.2.0" in the test below, which the rollout
// cases rely on.
ClientState client(std::string_view version = "0.1.0", Channel channel = Channel::Stable,
                   std::string device = "dev-79") {
  return ClientState{ver(version), std::move(device), Arch::X86_64, channel, Platform::Linux};
}

// Only schema version, key id, releases and floors are set; everything else keeps Manifest's
// defaults.
Manifest manifest(std::vector<Release> releases, std::vector<MinSupported> floors = {}) {
  Manifest m;
  m.schema_version = 1;
  // Constructed rather than assigned from the literal: g++ 12 at -O3 reports a false overlap
  // (-Wrestrict, GCC bug 105329) when a one-character literal is assigned to a string.
  m.key_id = std::string(1, 'k');
  m.releases = std::move(releases);
  m.min_supported = std::move(floors);
  return m;
}

MinSupported linux_floor(std::string_view version) { return {Platform::Linux, ver(version)}; }

TEST(Rollout, PercentileIsSha256OfIdZeroVersion) {
  // Expected positions computed independently (SHA-256, first two bytes big-endian, mod 100).
  EXPECT_EQ(rollout::percentile("ostrel-0123456789abcdef", "1.2.0"), 43u);
  EXPECT_EQ(rollout::percentile("ostrel-0123456789abcdef", "1.2.0-rc.1"), 91u);
  EXPECT_EQ(rollout::percentile("gw-lab", "0.2.0"), 3u);
  EXPECT_EQ(rollout::percentile("", ""), 12u);
  EXPECT_EQ(rollout::percentile("dev-74", "0.2.0"), 0u);
  EXPECT_EQ(rollout::percentile("dev-79", "0.2.0"), 1u);
}

TEST(Plan, CandidateSelection) {
  struct Case {
    const char* what;
    ClientState client;
    Manifest manifest;
    UpdatePlan::Kind kind;
    const char* version;  // nullptr: none
    const char* url;      // nullptr: none
  };
  using K = UpdatePlan::Kind;
  // The candidate is the greatest release newer than the client, on a channel the client follows:
  // stable sees stable, beta adds beta, canary sees all. It also needs an artifact for the
  // client's platform whose arch matches or is Universal. The first such artifact in listed order
  // is taken, and among equal versions the last listed release wins.
  const std::vector<Case> cases = {
      {"no releases", client(), manifest({}), K::NoUpdate, nullptr, nullptr},
      {"same version is not newer", client("0.2.0"), manifest({rel("0.2.0", {pkg("a")})}), K::NoUpdate, nullptr, nullptr},
      {"older is ignored", client("0.2.0"), manifest({rel("0.1.9", {pkg("a")})}), K::NoUpdate, nullptr, nullptr},
      {"greatest wins wherever listed", client(),
       manifest({rel("0.3.0", {pkg("c")}), rel("0.2.0", {pkg("b")}), rel("0.2.5", {pkg("d")})}), K::Optional, "0.3.0", "c"},
      {"equal versions: last listed wins", client(),
       manifest({rel("0.2.0", {pkg("first")}), rel("0.2.0", {pkg("second")}), rel("0.1.5", {pkg("x")})}), K::Optional,
       "0.2.0", "second"},
      {"pre-release above current", client(), manifest({rel("0.2.0-rc.1", {pkg("rc")})}), K::Optional, "0.2.0-rc.1", "rc"},
      {"stable client ignores beta", client(), manifest({rel("0.3.0", {pkg("b")}, Channel::Beta)}), K::NoUpdate, nullptr,
       nullptr},
      {"beta client sees beta", client("0.1.0", Channel::Beta),
       manifest({rel("0.3.0", {pkg("b")}, Channel::Beta), rel("0.4.0", {pkg("c")}, Channel::Canary)}), K::Optional,
       "0.3.0", "b"},
      {"canary client sees all", client("0.1.0", Channel::Canary),
       manifest({rel("0.3.0", {pkg("b")}, Channel::Beta), rel("0.4.0", {pkg("c")}, Channel::Canary),
                 rel("0.2.0", {pkg("s")})}),
       K::Optional, "0.4.0", "c"},
      {"other platform only: not a candidate", client(),
       manifest({rel("0.2.0", {pkg("w", Platform::Windows, Arch::X86_64)})}), K::NoUpdate, nullptr, nullptr},
      {"other arch only: not a candidate", client(), manifest({rel("0.2.0", {pkg("arm", Platform::Linux, Arch::Aarch64)})}),
       K::NoUpdate, nullptr, nullptr},
      {"universal artifact matches", client(),
       manifest({rel("0.2.0", {pkg("arm", Platform::Linux, Arch::Aarch64), pkg("uni", Platform::Linux, Arch::Universal),
                               pkg("x86")})}),
       K::Optional, "0.2.0", "uni"},
      {"newer non-matching release does not hide older matching one", client(),
       manifest({rel("0.2.0", {pkg("ok")}), rel("0.9.0", {pkg("mac", Platform::Macos, Arch::Universal)})}), K::Optional,
       "0.2.0", "ok"},
      {"below floor with candidate at rollout 0: mandatory", client(),
       manifest({rel("0.2.0", {pkg("w", Platform::Windows), pkg("m1"), pkg("m2")}, Channel::Stable, 0)},
                {linux_floor("0.2.0")}),
       K::Mandatory, "0.2.0", "m1"},
      {"candidate need not reach the floor", client(), manifest({rel("0.1.5", {pkg("a")})}, {linux_floor("0.5.0")}),
       K::Mandatory, "0.1.5", "a"},
      {"below floor without candidate: no update", client(), manifest({}, {linux_floor("0.2.0")}), K::NoUpdate, nullptr,
       nullptr},
      {"at the floor is not below it", client("0.2.0"),
       manifest({rel("0.3.0", {pkg("a")}, Channel::Stable, 0)}, {linux_floor("0.2.0")}), K::Deferred, "0.3.0", nullptr},
      {"only the first floor of the platform counts", client("2.5.0"),
       manifest({rel("2.6.0", {pkg("a")}, Channel::Stable, 0)},
                {{Platform::Windows, ver("9.0.0")}, linux_floor("2.0.0"), linux_floor("3.0.0")}),
       K::Deferred, "2.6.0", nullptr},
      {"rollout 0 defers", client(), manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 0)}), K::Deferred, "0.2.0", nullptr},
      {"rollout 100 offers", client(), manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 100)}), K::Optional, "0.2.0", "a"},
      {"rollout 255 offers", client(), manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 255)}), K::Optional, "0.2.0", "a"},
      {"rollout 1 skips position 1", client("0.1.0", Channel::Stable, "dev-79"),
       manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 1)}), K::Deferred, "0.2.0", nullptr},
      {"rollout 1 offers position 0", client("0.1.0", Channel::Stable, "dev-74"),
       manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 1)}), K::Optional, "0.2.0", "a"},
      {"rollout 2 offers position 1", client("0.1.0", Channel::Stable, "dev-79"),
       manifest({rel("0.2.0", {pkg("a")}, Channel::Stable, 2)}), K::Optional, "0.2.0", "a"},
  };
  // A client below the first floor listed for its platform gets Mandatory whatever the rollout,
  // even when the candidate is itself below that floor. Otherwise the plan is Deferred, with a
  // version but no artifact, when the device's percentile is not below rollout. So dev-79 at
  // percentile 1 is deferred at rollout 1 and offered at 2.
  for (const auto& c : cases) {
    const UpdatePlan p = plan::evaluate(c.client, c.manifest);
    EXPECT_EQ(p.kind, c.kind) << c.what;
    // Absent optionals print as "-" so they line up with nullptr expectations.
    EXPECT_EQ(p.version ? p.version->to_string() : "-", c.version ? c.version : "-") << c.what;
    EXPECT_EQ(p.artifact ? p.artifact->url : "-", c.url ? c.url : "-") << c.what;
    if (p.artifact) {
      EXPECT_EQ(p.artifact->sha512, "sha-" + p.artifact->url) << c.what;  // a full copy
    }
  }
}

// A Universal client arch matches an Aarch64 artifact of the same platform, the mirror of a
// Universal artifact matching any client.
TEST(Plan, UniversalClientMatchesAnyArchOfItsPlatform) {
  ClientState c = client();
  c.arch = Arch::Universal;
  const auto p = plan::evaluate(c, manifest({rel("0.2.0", {pkg("arm", Platform::Linux, Arch::Aarch64)})}));
  EXPECT_EQ(p.kind, UpdatePlan::Kind::Optional);
  ASSERT_TRUE(p.artifact);
  EXPECT_EQ(p.artifact->url, "arm");
}

}  // namespace
}  // namespace ostrel::update
