#pragma once
// Version numbers of releases and of the running application: major.minor.patch with an
// optional list of pre-release identifiers, their text form and their total order.

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/update/error.hpp"

namespace ostrel::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers, e.g. {"rc", "1"}

  // Reads "1.2.3" or "1.2.3-rc.1" (white space around it is ignored). Errors are Version
  // errors whose message names the fault and quotes the trimmed input, e.g.
  // `missing patch in "1.2"`. There is no build-metadata part.
  [[nodiscard]] static UpdateResult<Version> parse(std::string_view text);

  // "1.2.3" or "1.2.3-rc.1".
  [[nodiscard]] std::string to_string() const;

  // Numbers first; then a release is newer than any of its pre-releases; then identifiers
  // pairwise (numeric ones by value and below non-numeric ones, others byte by byte); then
  // the longer list. Equality follows the order, so 1.0.0-7 equals 1.0.0-007.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

std::ostream& operator<<(std::ostream& os, const Version& v);

// An optional "+" followed by decimal digits whose value fits in 64 bits; nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace ostrel::update
