#pragma once
// The development gateway's persistent identities: one 32-byte ML-DSA seed per profile in
// its own file (gateway-base.seed, gateway-strong.seed, gateway-ultra.seed) inside a folder
// only the owner can enter, so a pinned verifying key stays valid across restarts. Seeds are
// secrets: the files are created with mode 0600 and their content is never logged.
//
// Beside each seed the verifying key is written in hex (gateway-base.key, ...), mode 0644:
// it is public, and a client pins it (or its fingerprint).

#include <filesystem>
#include <span>
#include <string>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/gateway/server.hpp"

namespace ostrel::gateway {

// The identity whose signing seed is `seed` (32 bytes).
[[nodiscard]] Result<Identity, std::string> identity_from_seed(Profile profile, std::span<const std::uint8_t> seed);

[[nodiscard]] std::filesystem::path seed_file(const std::filesystem::path& dir, Profile profile);

// The file holding a profile's verifying key in hex, beside its seed.
[[nodiscard]] std::filesystem::path key_file(const std::filesystem::path& dir, Profile profile);

// Writes each profile's verifying key as lower-case hex and a newline to key_file(dir, p),
// mode 0644 whatever the umask, replacing what was there. `dir` must exist.
[[nodiscard]] Result<bool, std::string> write_key_files(const std::filesystem::path& dir,
                                                        const Identities& identities);

// Reads the profile's seed from `dir`, or creates it (and the folder, mode 0700) when absent.
// Fails with a readable message for an unreadable file or one that is not 32 bytes long.
[[nodiscard]] Result<Identity, std::string> load_or_create_identity(const std::filesystem::path& dir, Profile profile);

// All three profiles from `dir`.
[[nodiscard]] Result<Identities, std::string> load_or_create_identities(const std::filesystem::path& dir);

}  // namespace ostrel::gateway
