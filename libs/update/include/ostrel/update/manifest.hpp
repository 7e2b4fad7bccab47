#pragma once
// The signed release manifest: an envelope whose "body" member holds the manifest as JSON
// text, signed with ML-DSA over the exact bytes of that text, and the manifest itself with
// its releases, packages, per-platform floors and feature switches.
//
// Reading is strict: missing members, wrong types, numbers out of range for their field,
// duplicate members, unknown enumeration names and text after the document are Decode
// errors, whose message ends with " at line L column C". Unknown members are ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/profile.hpp"
#include "ostrel/update/error.hpp"
#include "ostrel/update/version.hpp"

namespace ostrel::update {

// Declaration order matters for Channel: a later channel sees the releases of earlier ones.
enum class Channel : std::uint8_t { Stable, Beta, Canary };
enum class Platform : std::uint8_t { Macos, Windows, Linux, Android, Ios, Server };
enum class Arch : std::uint8_t { X86_64, Aarch64, Universal };
enum class Format : std::uint8_t { Dmg, Pkg, Msi, Msix, Appimage, Deb, Rpm, Apk, Aab, Ipa, Tarball, Oci };

inline constexpr std::array<std::string_view, 3> kChannelNames = {"stable", "beta", "canary"};
inline constexpr std::array<std::string_view, 6> kPlatformNames = {"macos", "windows", "linux",
                                                                   "android", "ios", "server"};
inline constexpr std::array<std::string_view, 3> kArchNames = {"x86_64", "aarch64", "universal"};
inline constexpr std::array<std::string_view, 12> kFormatNames = {"dmg", "pkg",  "msi", "msix", "appimage", "deb",
                                                                  "rpm", "apk",  "aab", "ipa",  "tarball",  "oci"};
static_assert(kChannelNames.size() == static_cast<std::size_t>(Channel::Canary) + 1);
static_assert(kPlatformNames.size() == static_cast<std::size_t>(Platform::Server) + 1);
static_assert(kArchNames.size() == static_cast<std::size_t>(Arch::Universal) + 1);
static_assert(kFormatNames.size() == static_cast<std::size_t>(Format::Oci) + 1);

[[nodiscard]] constexpr std::string_view name(Channel v) { return kChannelNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name(Platform v) { return kPlatformNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name(Arch v) { return kArchNames[static_cast<std::size_t>(v)]; }
[[nodiscard]] constexpr std::string_view name(Format v) { return kFormatNames[static_cast<std::size_t>(v)]; }

// The value whose JSON name is exactly `text` (case matters), or nothing.
[[nodiscard]] std::optional<Channel> channel_from_name(std::string_view text);

struct Artifact {
  Platform platform = Platform::Linux;
  Arch arch = Arch::X86_64;
  Format format = Format::Deb;
  std::string url;
  std::uint64_t size = 0;
  std::string sha512;                 // digest text as published; not interpreted here
  std::optional<std::string> min_os;  // "minOs"
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct Release {
  Version version;
  Channel channel = Channel::Stable;
  std::uint64_t published = 0;
  std::uint8_t rollout = 100;  // percent of installations offered the release; 100 and above: all
  std::optional<std::string> notes;
  std::vector<Artifact> artifacts;
};

struct MinSupported {
  Platform platform = Platform::Linux;
  Version version;
};

struct FeatureFlag {
  std::string key;
  Version min_version;  // "minVersion"
  std::uint8_t rollout = 100;
  std::optional<std::string> entitlement;
  std::optional<std::string> description;
};

struct Manifest {
  std::uint32_t schema_version = 0;  // "schemaVersion"
  std::uint64_t generated_at = 0;    // "generatedAt"
  std::string key_id;                // "keyId"
  std::vector<Release> releases;
  std::vector<MinSupported> min_supported;  // "minSupported"; first entry per platform counts
  std::vector<FeatureFlag> features;

  // Reads a manifest document. Decode errors only.
  [[nodiscard]] static UpdateResult<Manifest> from_json(std::string_view text);
};

struct SignedManifest {
  std::string body;       // the manifest's JSON text; its UTF-8 bytes are what is signed
  std::string key_id;     // "keyId": the signer's key name, carried only
  Profile profile = Profile::ULTRA;  // picks the ML-DSA parameter set
  std::string signature;  // hexadecimal, either case

  // Reads an envelope. Decode errors only.
  [[nodiscard]] static UpdateResult<SignedManifest> from_json(std::string_view text);

  // Signs `body` exactly as given with the ML-DSA-87 key of the 32-byte `seed`. Sign error
  // for a bad seed, Encode error for a body that is not UTF-8 (it could not travel in JSON).
  [[nodiscard]] static UpdateResult<SignedManifest> sign(std::span<const std::uint8_t> seed, std::string body,
                                                         std::string key_id);

  // True only when `signature` is well-formed hex and a valid signature of the body's bytes
  // under `public_key` for the set that `profile` names. Never fails.
  [[nodiscard]] bool verify(std::span<const std::uint8_t> public_key) const;

  // The manifest read from `body`. Does not check the signature: verify first.
  [[nodiscard]] UpdateResult<Manifest> manifest() const;

  // The envelope as one JSON object: body, keyId, profile, signature. Encode error when a
  // text member is not UTF-8.
  [[nodiscard]] UpdateResult<std::string> to_json() const;
};

}  // namespace ostrel::update
