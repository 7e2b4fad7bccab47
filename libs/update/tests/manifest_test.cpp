/*
 * Tests reading Manifest and SignedManifest from JSON. A full document checks every member and
 * default, and a short one checks the optional lists. A loop checks every enumeration name. Tables
 * of malformed inputs check that each refusal has the Decode kind and a message naming the fault
 * with its line and column.
 */
#include "ostrel/update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::update {
namespace {

constexpr const char* kFull = R"({
  "schemaVersion": 1,
  "generatedAt": 1765584000,
  "keyId": "release-2026",
  "releases": [
    {
      "version": {"major": 0, "minor": 2, "patch": 0, "pre": ["rc", "1"]},
      "channel": "beta",
      "published": 1765500000,
      "rollout": 25,
      "notes": "Faster \u00e9 handshake",
      "artifacts": [
        {"platform": "linux", "arch": "x86_64", "format": "deb", "url": "https://u.example/a.deb",
         "size": 18446744073709551615, "sha512": "ab", "minOs": "debian-12"}
      ],
      "extra": {"ignored": [1, 2, {"deep": null}]}
    },
    {
      "version": {"major": 0, "minor": 1, "patch": 1},
      "channel": "stable",
      "published": 0,
      "notes": null,
      "artifacts": []
    }
  ],
  "minSupported": [{"platform": "linux", "version": {"major": 0, "minor": 1, "patch": 0}}],
  "features": [{"key": "split", "minVersion": {"major": 0, "minor": 2, "patch": 0, "pre": [""]},
                "entitlement": "pro", "rollout": 0}]
})";

TEST(ManifestRead, ReadsEveryMemberAndDefault) {
  auto m = Manifest::from_json(kFull);
  // ASSERT ends the test on failure, so the dereferences of m below never run on an error.
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m->schema_version, 1u);
  EXPECT_EQ(m->generated_at, 1765584000u);
  EXPECT_EQ(m->key_id, "release-2026");
  ASSERT_EQ(m->releases.size(), 2u);
  const Release& r = m->releases[0];
  EXPECT_EQ(r.version.to_string(), "0.2.0-rc.1");
  EXPECT_EQ(r.channel, Channel::Beta);
  EXPECT_EQ(r.published, 1765500000u);
  EXPECT_EQ(r.rollout, 25);
  EXPECT_EQ(r.notes, "Faster \xc3\xa9 handshake");
  ASSERT_EQ(r.artifacts.size(), 1u);
  // Artifact compares as a whole, so every member, minOs included, must match; the size reads back
  // as UINT64_MAX.
  EXPECT_EQ(r.artifacts[0], (Artifact{Platform::Linux, Arch::X86_64, Format::Deb, "https://u.example/a.deb",
                                      UINT64_MAX, "ab", "debian-12"}));
  EXPECT_EQ(m->releases[1].rollout, 100);  // absent: everyone
  // An explicit null reads the same as an absent member, as description shows below.
  EXPECT_EQ(m->releases[1].notes, std::nullopt);
  EXPECT_TRUE(m->releases[1].artifacts.empty());
  ASSERT_EQ(m->min_supported.size(), 1u);
  EXPECT_EQ(m->min_supported[0].platform, Platform::Linux);
  EXPECT_EQ(m->min_supported[0].version.to_string(), "0.1.0");
  ASSERT_EQ(m->features.size(), 1u);
  EXPECT_EQ(m->features[0].min_version.pre, std::vector<std::string>{""});  // not checked like parse
  EXPECT_EQ(m->features[0].rollout, 0);
  EXPECT_EQ(m->features[0].entitlement, "pro");
  EXPECT_EQ(m->features[0].description, std::nullopt);
}

TEST(ManifestRead, OptionalListsDefaultToEmpty) {
  // White space, CR LF included, is allowed around the document, and 4294967295 reads back as
  // UINT32_MAX.
  auto m = Manifest::from_json(" \n{\"schemaVersion\":4294967295,\"generatedAt\":0,\"keyId\":\"k\",\"releases\":[]}\r\n ");
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m->schema_version, UINT32_MAX);
  EXPECT_TRUE(m->releases.empty());
  EXPECT_TRUE(m->min_supported.empty());
  EXPECT_TRUE(m->features.empty());
}

TEST(ManifestRead, EveryEnumerationNameIsAccepted) {
  for (auto p : kPlatformNames) {
    for (auto a : kArchNames) {
      for (auto f : kFormatNames) {
        // Builds one release with a single artifact per combination. name() of each decoded value
        // must give back the same text.
        const std::string text = std::string(R"({"schemaVersion":1,"generatedAt":0,"keyId":"k","releases":[)") +
                                 R"({"version":{"major":1,"minor":0,"patch":0},"channel":"canary","published":1,)" +
                                 R"("artifacts":[{"platform":")" + std::string(p) + R"(","arch":")" + std::string(a) +
                                 R"(","format":")" + std::string(f) + R"(","url":"u","size":1,"sha512":"s"}]}]})";
        auto m = Manifest::from_json(text);
        // The failing text is printed with the error so the bad combination can be found.
        ASSERT_TRUE(m.ok()) << text << ": " << m.error().to_string();
        EXPECT_EQ(name(m->releases[0].artifacts[0].platform), p);
        EXPECT_EQ(name(m->releases[0].artifacts[0].arch), a);
        EXPECT_EQ(name(m->releases[0].artifacts[0].format), f);
      }
    }
  }
}

// One release line that each case edits; errors must name the fault and where it is.
std::string with_release(const std::string& release) {
  return "{\"schemaVersion\":1,\"generatedAt\":0,\"keyId\":\"k\",\n\"releases\":[\n" + release + "\n]}";
}
constexpr const char* kRelease =
    R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1,"artifacts":[]})";

TEST(ManifestRead, RefusesWithMessageAndPosition) {
  struct Case {
    std::string text;
    const char* display;
  };
  // Columns point at the first character of the offending value or duplicate key, or at the
  // closing brace of an object missing a member. For example, "rollout":300 is refused at column
  // 87, where 300 begins. Rollout must fit 0 to 255, and a float is refused even when integral.
  // The recursion case stops at the 129th "[", so 128 levels nest.
  const std::vector<Case> cases = {
      {"", "decode: EOF while parsing a value at line 1 column 1"},
      {"{\"schemaVersion\":1,\"generatedAt\":0,\"keyId\":\"k\"}",
       "decode: missing field `releases` at line 1 column 47"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1,"rollout":300,"artifacts":[]})"),
       "decode: invalid value: integer `300`, expected u8 at line 3 column 87"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1,"rollout":-1,"artifacts":[]})"),
       "decode: invalid value: integer `-1`, expected u8 at line 3 column 87"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1.0,"artifacts":[]})"),
       "decode: invalid type: floating point `1.0`, expected u64 at line 3 column 75"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":18446744073709551616},"channel":"stable","published":1,"artifacts":[]})"),
       "decode: invalid value: integer `18446744073709551616`, expected u64 at line 3 column 41"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"Stable","published":1,"artifacts":[]})"),
       "decode: unknown variant `Stable`, expected one of `stable`, `beta`, `canary` at line 3 column 54"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","channel":"beta","published":1,"artifacts":[]})"),
       "decode: duplicate field `channel` at line 3 column 63"},
      {with_release(R"({"version":{"major":"1","minor":0,"patch":0},"channel":"stable","published":1,"artifacts":[]})"),
       "decode: invalid type: string \"1\", expected u64 at line 3 column 21"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1,"notes":5,"artifacts":[]})"),
       "decode: invalid type: integer `5`, expected a string at line 3 column 85"},
      {with_release(R"({"version":{"major":1,"minor":0,"patch":0},"channel":"stable","published":1,"artifacts":{}})"),
       "decode: invalid type: map, expected a sequence at line 3 column 89"},
      {with_release(std::string(kRelease) + ","), "decode: trailing comma at line 4 column 1"},
      {with_release(kRelease) + " x", "decode: trailing characters at line 4 column 4"},
      {with_release(kRelease) + "{}", "decode: trailing characters at line 4 column 3"},
      {with_release(R"({"version":{"major":1,"minor":0},"channel":"stable","published":1,"artifacts":[]})"),
       "decode: missing field `patch` at line 3 column 32"},
      // Columns count characters: the two-byte letter before the fault is one column.
      {"{\"keyId\":\"\xc3\xa9\",\"keyId\":1}", "decode: duplicate field `keyId` at line 1 column 14"},
      {"{\"a\":\"\x01\"}", "decode: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
      {"{\"a\":\"\xff\"}", "decode: invalid UTF-8 in string at line 1 column 7"},
      {"{\"a\":\"\\ud800\"}", "decode: lone leading surrogate in hex escape at line 1 column 7"},
      {"{\"a\":01}", "decode: invalid number at line 1 column 7"},
      {"[1]", "decode: invalid type: sequence, expected struct Manifest at line 1 column 1"},
      {std::string(200, '[') + std::string(200, ']'), "decode: recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto m = Manifest::from_json(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    // Every refusal from from_json carries the Decode kind, and its display text starts with
    // "decode: ".
    EXPECT_EQ(m.error().kind(), UpdateError::Kind::Decode);
    EXPECT_EQ(m.error().to_string(), c.display) << c.text;
  }
}

TEST(EnvelopeRead, ReadsMembersAndRefusesBadOnes) {
  auto e = SignedManifest::from_json(
      R"({"body":"{\"a\":\"\\u00e9\"}\n","keyId":"k1","profile":"STRONG","signature":"AbCd","x":[]})");
  ASSERT_TRUE(e.ok()) << e.error().to_string();
  EXPECT_EQ(e->body, "{\"a\":\"\\u00e9\"}\n");  // unescaped exactly once: the signed bytes
  EXPECT_EQ(e->key_id, "k1");
  EXPECT_EQ(e->profile, Profile::STRONG);
  EXPECT_EQ(e->signature, "AbCd");

  struct Case {
    const char* text;
    const char* display;
  };
  // Profile names match only in upper case, so "ultra" is refused at column 35, where its string
  // begins. A missing member is reported at the closing brace.
  const std::vector<Case> cases = {
      {R"({"body":"b","keyId":"k","profile":"ultra","signature":""})",
       "decode: unknown variant `ultra`, expected one of `BASE`, `STRONG`, `ULTRA` at line 1 column 35"},
      {R"({"body":"b","keyId":"k","signature":""})", "decode: missing field `profile` at line 1 column 39"},
      {R"({"body":1,"keyId":"k","profile":"ULTRA","signature":""})",
       "decode: invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"body":"b","body":"c","keyId":"k","profile":"ULTRA","signature":""})",
       "decode: duplicate field `body` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = SignedManifest::from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.display) << c.text;
  }
}

}  // namespace
}  // namespace ostrel::update
