/*
 * Parses, prints and orders versions. parse trims the input and splits it at the first '-'. The
 * part before must be exactly three decimal numbers, and the rest is an optional dot-separated
 * pre-release list. parse_decimal_u64 reads the numbers and also serves compare_identifiers, so an
 * identifier ranks numerically whenever it fits a u64. operator<=> compares the three numbers,
 * then the pre-release lists.
 */
#include "ostrel/update/version.hpp"

#include <algorithm>
#include <array>

#include "ostrel/update/utf8.hpp"

namespace ostrel::update {
namespace {

// Empty pieces are kept: "1..3" gives three pieces and "" gives one empty piece. So an empty core
// reports a bad major rather than a missing one.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto na = parse_decimal_u64(a), nb = parse_decimal_u64(b);
  // Both identifiers numeric means a numeric comparison, so "7", "007" and "+7" tie.
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  // Byte by byte as unsigned values, a proper prefix first: exactly string_view's compare.
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Overflow guard. For "18446744073709551616" the last digit 6 meets value 1844674407370955161.
    // That is above (UINT64_MAX - 6) / 10 = 1844674407370955160, so the text is refused. A final 5
    // passes and lands exactly on UINT64_MAX.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

UpdateResult<Version> Version::parse(std::string_view text) {
  // Step 1: every message quotes the trimmed input.
  const std::string_view input = utf8::trim(text);
  const std::string shown = utf8::quoted(input);

  // Step 2: the first "-" ends the core.
  const std::size_t dash = input.find('-');
  // With no '-', npos takes the whole input. Only the first '-' splits, so any later ones stay
  // inside the pre-release.
  const std::string_view core = input.substr(0, dash);

  // Step 3: major, minor, patch in turn.
  const std::vector<std::string_view> parts = split(core, '.');
  static constexpr std::array<const char*, 3> kNames = {"major", "minor", "patch"};
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i >= parts.size()) return UpdateError::version(std::string("missing ") + kNames[i] + " in " + shown);
    const auto n = parse_decimal_u64(parts[i]);
    if (!n) return UpdateError::version(std::string("bad ") + kNames[i] + " in " + shown);
    numbers[i] = *n;
  }
  // Step 4.
  if (parts.size() > 3) return UpdateError::version("too many components in " + shown);

  Version v{numbers[0], numbers[1], numbers[2], {}};
  // Step 5.
  if (dash != std::string_view::npos) {
    const std::string_view pre = input.substr(dash + 1);
    if (pre.empty()) return UpdateError::version("empty pre-release in " + shown);
    for (const std::string_view id : split(pre, '.')) {
      if (id.empty()) return UpdateError::version("empty pre-release identifier in " + shown);
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::string Version::to_string() const {
  // Numbers print in canonical decimal, so a leading '+' or leading zeros from the input are not
  // reproduced.
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += pre[i];
  }
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // When the shared prefix is equal, the shorter list ranks first, so "a" < "a.0".
  return a.pre.size() <=> b.pre.size();
}

std::ostream& operator<<(std::ostream& os, const Version& v) { return os << v.to_string(); }

}  // namespace ostrel::update
