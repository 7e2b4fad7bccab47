#pragma once
// A strict JSON reader for manifests. It keeps what the decoders need and nlohmann/json
// does not give: the byte offset of every value and key (for "at line L column C"), number
// literals as written (so each field can check its own width), and a refusal of duplicate
// members anywhere in the document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::update::json {

struct Member;

struct Value {
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Type type = Type::Null;
  std::size_t offset = 0;      // first byte of the value
  std::size_t end_offset = 0;  // closing bracket of an array or object
  bool boolean = false;
  std::string text;  // unescaped string, or the number literal as written
  std::vector<Value> items;
  std::vector<Member> members;  // in document order; keys are unique
};

struct Member {
  std::string key;
  std::size_t key_offset = 0;
  Value value;
};

// Thrown inside the update library only; the public operations turn it into a Decode error.
struct SyntaxError {
  std::string message;
  std::size_t offset;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr int kMaxDepth = 128;

// Parses one document with optional white space around it. Throws SyntaxError.
[[nodiscard]] Value parse(std::string_view text);

// " at line L column C" for a byte offset of `text` (lines and columns from 1; columns
// count characters, not bytes).
[[nodiscard]] std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace ostrel::update::json
