/*
 * Pins both renderings of every error kind, the kind numbers, the errno-based message, and the
 * accessors of Result and Status. Each case is checked through to_string() and debug_string(), so
 * any change to a prefix, a name or the quoting shows up here.
 */
#include "ostrel/common/error.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel {
namespace {

// One error paired with its expected display text (to_string) and debug text (debug_string).
struct Rendering {
  OstrelError error;
  const char* display;
  const char* debug;
};

TEST(OstrelError, EveryVariantRendersItsDisplayAndDiagnosticText) {
  // The cases include an empty Io detail, the largest uint64 counter to catch truncation, and a
  // detail with quotes and a newline. That last one stays raw in the display text but is escaped
  // in the debug text.
  const Rendering cases[] = {
      {OstrelError::crypto("bad X25519 public key length"),
       "cryptographic operation failed: bad X25519 public key length", "Crypto(\"bad X25519 public key length\")"},
      {OstrelError::handshake("expected datagram type 0x02, got 0x10"),
       "handshake failed: expected datagram type 0x02, got 0x10",
       "Handshake(\"expected datagram type 0x02, got 0x10\")"},
      {OstrelError::authentication("AES-GCM tag verification failed"),
       "authentication failed: AES-GCM tag verification failed",
       "Authentication(\"AES-GCM tag verification failed\")"},
      {OstrelError::downgrade("gateway selected Ostrel STRONG, client requested Ostrel ULTRA"),
       "protocol downgrade detected: gateway selected Ostrel STRONG, client requested Ostrel ULTRA",
       "Downgrade(\"gateway selected Ostrel STRONG, client requested Ostrel ULTRA\")"},
      {OstrelError::version(2, 1), "unsupported protocol version: got 2, expected 1", "Version { got: 2, expected: 1 }"},
      {OstrelError::replay(0), "replay detected (counter 0)", "Replay(0)"},
      {OstrelError::replay(std::numeric_limits<std::uint64_t>::max()),
       "replay detected (counter 18446744073709551615)", "Replay(18446744073709551615)"},
      {OstrelError::tunnel("packet too short"), "tunnel error: packet too short", "Tunnel(\"packet too short\")"},
      {OstrelError::serialization("io error: unexpected end of file"),
       "serialization error: io error: unexpected end of file",
       "Serialization(\"io error: unexpected end of file\")"},
      {OstrelError::io(""), "io error: ", "Io(\"\")"},
      {OstrelError::crypto("say \"hi\"\n"), "cryptographic operation failed: say \"hi\"\n",
       "Crypto(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(OstrelError, KindsKeepTheirDeclarationNumbers) {
  // Checks the first kind, a middle one (Version at 4) and the last, the positions the rendering
  // tables depend on.
  EXPECT_EQ(static_cast<int>(OstrelError::crypto("").kind()), 0);
  EXPECT_EQ(static_cast<int>(OstrelError::version(1, 1).kind()), 4);
  EXPECT_EQ(static_cast<int>(OstrelError::io("").kind()), 8);
}

TEST(OstrelError, SystemErrorsCarryTheMessageAndTheNumber) {
  // The expected text assumes ECONNREFUSED is 111 and its system message is "Connection refused",
  // as glibc reports them.
  EXPECT_EQ(OstrelError::io_from_errno(ECONNREFUSED).to_string(), "io error: Connection refused (os error 111)");
}

TEST(Result, HoldsEitherAValueOrAnError) {
  // Implicit conversion from an int selects the value alternative, and from an OstrelError the
  // error alternative.
  Result<int> good = 7;
  Result<int> bad = OstrelError::tunnel("x");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "tunnel error: x");

  // A default-constructed Status is success; one built from an error is a failure.
  Status fine;
  Status failed = OstrelError::io("gone");
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(failed.ok());
  // detail() gives the bare text, without the "io error: " prefix.
  EXPECT_EQ(failed.error().detail(), "gone");
}

}  // namespace
}  // namespace ostrel
