#pragma once
// Key-confirmation constants that client and gateway share: the client seals the text under
// the client-to-gateway handshake key with the fixed nonce and the closing transcript hash as
// associated data; the gateway opens it and compares.

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel::kdf {

inline constexpr std::string_view kConfirmationText = "ostrel-key-confirmation-v1-client";
static_assert(kConfirmationText.size() == 33);

// The 12-byte nonce, built at run time from its ASCII text.
[[nodiscard]] std::array<std::uint8_t, 12> confirmation_nonce();

}  // namespace ostrel::kdf
