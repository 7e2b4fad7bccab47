#pragma once
// OstrelError: the one error type of the session protocol and the cryptographic core, and
// Result<T>, the value-or-error every fallible operation of those layers returns.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ostrel {

class OstrelError {
 public:
  // Declaration order is the variant number (0 to 8).
  enum class Kind : std::uint8_t {
    Crypto,
    Handshake,
    Authentication,
    Downgrade,
    Version,
    Replay,
    Tunnel,
    Serialization,
    Io,
  };

  [[nodiscard]] static OstrelError crypto(std::string detail) { return {Kind::Crypto, std::move(detail)}; }
  [[nodiscard]] static OstrelError handshake(std::string detail) { return {Kind::Handshake, std::move(detail)}; }
  [[nodiscard]] static OstrelError authentication(std::string detail) {
    return {Kind::Authentication, std::move(detail)};
  }
  [[nodiscard]] static OstrelError downgrade(std::string detail) { return {Kind::Downgrade, std::move(detail)}; }
  [[nodiscard]] static OstrelError version(std::uint16_t got, std::uint16_t expected);
  [[nodiscard]] static OstrelError replay(std::uint64_t counter);
  [[nodiscard]] static OstrelError tunnel(std::string detail) { return {Kind::Tunnel, std::move(detail)}; }
  [[nodiscard]] static OstrelError serialization(std::string detail) {
    return {Kind::Serialization, std::move(detail)};
  }
  [[nodiscard]] static OstrelError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  // A failed system call: the system's message, then " (os error N)".
  [[nodiscard]] static OstrelError io_from_errno(int err);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The detail text of a text variant; empty for Version and Replay.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  [[nodiscard]] std::uint16_t got() const { return got_; }
  [[nodiscard]] std::uint16_t expected() const { return expected_; }
  [[nodiscard]] std::uint64_t counter() const { return counter_; }

  // What the user sees, e.g. "handshake failed: missing client KEM secret".
  [[nodiscard]] std::string to_string() const;
  // Internal fault rendering: Crypto("detail"), Replay(5), Version { got: 2, expected: 1 }.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const OstrelError&, const OstrelError&) = default;

 private:
  OstrelError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  explicit OstrelError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string detail_;
  std::uint16_t got_ = 0;
  std::uint16_t expected_ = 0;
  std::uint64_t counter_ = 0;
};

[[nodiscard]] std::string_view kind_name(OstrelError::Kind kind);

// Result<T>: either a T or an error E. Accessing the wrong alternative is a programming
// error (asserted), never a way to report bad input.
template <typename T, typename E = OstrelError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T& value() & { assert(ok()); return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { assert(ok()); return std::get<0>(v_); }
  [[nodiscard]] T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  [[nodiscard]] const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  [[nodiscard]] E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing on success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const E& error() const& { assert(!ok()); return *error_; }
  [[nodiscard]] E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace ostrel
