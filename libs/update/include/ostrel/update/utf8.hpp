#pragma once
// UTF-8 helpers shared by the update library and its callers: validation, lossy decoding and
// the quoted form used in messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::update::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by one U+FFFD, the usual lossy
// conversion of a byte string to text.
[[nodiscard]] std::string lossy(std::string_view text);

// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim(std::string_view text);

// `text` as a double-quoted literal for messages: backslash before '"' and '\', \t \r \n \0
// for those controls, \u{..} for other control characters, \x.. for bytes that are not UTF-8.
[[nodiscard]] std::string quoted(std::string_view text);

// `text` as a JSON string literal (quotes included). `text` must be valid UTF-8.
[[nodiscard]] std::string json_quoted(std::string_view text);

}  // namespace ostrel::update::utf8
