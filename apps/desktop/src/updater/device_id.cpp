#include "ostrel/desktop/updater/device_id.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "ostrel/crypto/siphash.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::updater {
namespace {

// The application identifier names the per-user configuration directory.
constexpr std::string_view kAppIdentifier = "io.ostrel.app";

// The installation-identifier hash key: fixed for every installation (the identifier must
// stay the same across versions), assembled when needed rather than kept as one constant.
std::array<std::uint8_t, 16> installation_id_key() {
  constexpr std::string_view kParts[] = {"ostrel", "-device", "-id"};
  std::array<std::uint8_t, 16> key{};
  std::size_t at = 0;
  for (const auto part : kParts) {
    for (const char c : part) key[at++] = static_cast<std::uint8_t>(c);
  }
  return key;
}

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  // No usable $HOME: ask the user database, as login shells do.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::string join(std::string dir, std::string_view name) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

}  // namespace

std::optional<std::string> config_dir() {
  // Relative XDG_CONFIG_HOME values are invalid by the base-directory rules and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return join(xdg, kAppIdentifier);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join(join(*home, ".config"), kAppIdentifier);
}

std::string device_id_for(const std::optional<std::string>& dir, const char* hostname) {
  if (dir) {
    std::string input = update::utf8::lossy(*dir);
    input += '\xff';
    const auto key = installation_id_key();
    const std::uint64_t h = mac::siphash13_u64(
        key, std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(h));
    return std::string("ostrel-") + digits;
  }
  if (hostname && update::utf8::is_valid(hostname)) return hostname;
  return "ostrel-desktop";
}

std::string device_id() { return device_id_for(config_dir(), std::getenv("HOSTNAME")); }

}  // namespace ostrel::updater
