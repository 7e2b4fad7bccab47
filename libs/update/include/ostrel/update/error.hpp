#pragma once
// UpdateError: the one error of the update library. Its display text is what a caller shows.

#include <cstdint>
#include <string>
#include <utility>

#include "ostrel/common/error.hpp"

namespace ostrel::update {

class UpdateError {
 public:
  enum class Kind : std::uint8_t { Version, BadSignature, Encode, Decode, Sign };

  [[nodiscard]] static UpdateError version(std::string msg) { return {Kind::Version, std::move(msg)}; }
  [[nodiscard]] static UpdateError bad_signature() { return {Kind::BadSignature, {}}; }
  [[nodiscard]] static UpdateError encode(std::string msg) { return {Kind::Encode, std::move(msg)}; }
  [[nodiscard]] static UpdateError decode(std::string msg) { return {Kind::Decode, std::move(msg)}; }
  [[nodiscard]] static UpdateError sign(std::string msg) { return {Kind::Sign, std::move(msg)}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The message without the kind's prefix (empty for BadSignature).
  [[nodiscard]] const std::string& message() const { return message_; }
  // "version: ...", "manifest signature verification failed", "encode: ...", "decode: ...",
  // "sign: ...".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;

 private:
  UpdateError(Kind kind, std::string msg) : kind_(kind), message_(std::move(msg)) {}

  Kind kind_;
  std::string message_;
};

template <typename T>
using UpdateResult = Result<T, UpdateError>;

}  // namespace ostrel::update
