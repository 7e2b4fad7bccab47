// Persistent gateway identities: one seed file per profile, created owner-only.

#include "ostrel/gateway/identity_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "ostrel/common/hex.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/rng.hpp"

namespace ostrel::gateway {

namespace {

std::string system_message(int err) { return std::strerror(err); }

// Lowercases byte by byte through unsigned char, because std::tolower on a negative char is
// undefined. It turns a profile's JSON name into the file-name part, so ULTRA becomes ultra.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Reads exactly the seed, refusing anything else so that a damaged file is never taken for
// a different key.
Result<std::array<std::uint8_t, sig::kSeedLen>, std::string> read_seed(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses to open the seed path when it is itself a symbolic link, so the read cannot
  // be pointed at another file that way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "cannot read " + path.string() + ": " + system_message(errno);
  std::array<std::uint8_t, sig::kSeedLen> seed{};
  // The buffer is one byte longer than a seed, so a longer file fills it and is recognised as too
  // long instead of being cut short without notice.
  std::array<std::uint8_t, sig::kSeedLen + 1> buf{};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      secure_wipe(buf);
      return "cannot read " + path.string() + ": " + system_message(err);
    }
    // The loop stops at end of file or once the buffer is full. A file of kSeedLen + 8 bytes stops
    // with got = kSeedLen + 1 and is refused below, and an empty file stops with got = 0.
    if (n == 0 || got + static_cast<std::size_t>(n) == buf.size()) {
      got += static_cast<std::size_t>(n);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != sig::kSeedLen) {
    secure_wipe(buf);
    return path.string() + " is not a gateway identity seed (expected exactly " + std::to_string(sig::kSeedLen) +
           " bytes)";
  }
  // Only after the exact length is confirmed is the seed copied out. The scratch buffer is wiped
  // on every path that leaves this function after reading.
  std::memcpy(seed.data(), buf.data(), seed.size());
  secure_wipe(buf);
  return seed;
}

// Writes the bytes to a temporary file in the same folder with exactly `mode` (whatever the
// umask), then renames it into place, so a crash never leaves a half-written file behind.
Result<bool, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                                     mode_t mode) {
  // The temporary name is the target's with .tmp appended, so gateway-ultra.seed becomes
  // gateway-ultra.seed.tmp. Any leftover from an earlier run is unlinked first, because O_EXCL
  // would otherwise make the open fail.
  auto tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  // Created owner-only and widened afterwards, so a seed is never readable by others even
  // for a moment.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return "cannot create " + tmp.string() + ": " + system_message(errno);
  // fchmod on the open descriptor sets the final mode whatever the umask is: 0644 for the .key
  // files, and 0600 for seeds.
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return "cannot create " + tmp.string() + ": " + system_message(err);
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return "cannot write " + tmp.string() + ": " + system_message(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename so the renamed file's contents are on disk. An error from close
  // counts as a write failure too.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return "cannot write " + tmp.string() + ": " + system_message(err);
  }
  // rename inside one folder replaces the target in one step, so a reader sees either the old file
  // or the whole new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return "cannot create " + path.string() + ": " + system_message(err);
  }
  return true;
}

}  // namespace

Result<Identity, std::string> identity_from_seed(Profile profile, std::span<const std::uint8_t> seed) {
  // Only the compact seed is stored on disk. The public key is derived again from it by keygen on
  // each load, and the seed itself becomes the identity's secret.
  if (seed.size() != sig::kSeedLen) return std::string("invalid ML-DSA seed length");
  auto expanded = sig::internal::keygen(profile, seed.first<sig::kSeedLen>());
  Identity id{std::move(expanded.public_key), SecretBytes(seed), profile};
  return id;
}

std::filesystem::path seed_file(const std::filesystem::path& dir, Profile profile) {
  // Gives dir/gateway-ultra.seed for ULTRA. key_file below uses the same stem, so the seed and its
  // key file sit side by side.
  return dir / ("gateway-" + lower(json_name(profile)) + ".seed");
}

std::filesystem::path key_file(const std::filesystem::path& dir, Profile profile) {
  return dir / ("gateway-" + lower(json_name(profile)) + ".key");
}

// Stops at the first profile that has no identity, leaving the key files of earlier profiles
// already written.
Result<bool, std::string> write_key_files(const std::filesystem::path& dir, const Identities& identities) {
  for (Profile p : kAllProfiles) {
    const Identity* id = identities.find(p);
    if (!id) return "no " + std::string(json_name(p)) + " identity to write";
    // The public key in hex plus a newline, written readable by all so that clients can pin the
    // gateway from it.
    const std::string text = hex::encode(id->public_key) + "\n";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto written = write_file(key_file(dir, p), {bytes, text.size()}, 0644);
    if (!written) return std::move(written).error();
  }
  return true;
}

Result<Identity, std::string> load_or_create_identity(const std::filesystem::path& dir, Profile profile) {
  std::error_code ec;
  // Only a folder this call creates is narrowed to owner-only. An existing folder keeps its
  // permissions.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return "cannot create " + dir.string() + ": " + ec.message();
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) return "cannot restrict " + dir.string() + ": " + ec.message();
  }
  const auto path = seed_file(dir, profile);
  // An existing seed is never replaced. A damaged one becomes an error instead of a reason to make
  // a new identity.
  if (std::filesystem::exists(path, ec)) {
    auto seed = read_seed(path);
    if (!seed) return std::move(seed).error();
    auto id = identity_from_seed(profile, seed.value());
    secure_wipe(seed.value());
    return id;
  }
  // A new seed is written to disk before it is used, so a created identity is returned only once
  // it has been persisted.
  auto seed = rng::random_array<sig::kSeedLen>();
  auto written = write_file(path, seed, 0600);
  if (!written) {
    secure_wipe(seed);
    return std::move(written).error();
  }
  auto id = identity_from_seed(profile, seed);
  secure_wipe(seed);
  return id;
}

Result<Identities, std::string> load_or_create_identities(const std::filesystem::path& dir) {
  Identities ids;
  for (Profile p : kAllProfiles) {
    auto id = load_or_create_identity(dir, p);
    if (!id) return std::move(id).error();
    ids.by_profile[static_cast<int>(p)] = std::move(id).value();
  }
  return ids;
}

}  // namespace ostrel::gateway
