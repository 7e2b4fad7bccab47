/*
 * Parses minisign public key and signature texts into PublicKey and Signature values, returning a
 * reason string on failure. lines_of splits the text; the line count and the comment prefixes are
 * checked before any base64 line is decoded. Each decoded buffer is checked for its exact length
 * before copy_to copies fixed offsets. The config and base64 forms decode once and pass the result
 * to the file parsers, and trusted_version scans a trusted comment for its version field.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "ostrel/minisign/minisign.hpp"

namespace ostrel::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// 42 = 2 algorithm bytes + 8 key id + 32 key, and 74 below = 2 + 8 + 64 signature.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;

// Splits into lines, accepting "\n" or "\r\n", ignoring one final line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // The loop stops once text is empty, so "a\nb\n" gives {"a","b"}, but "a\n\nb" keeps an empty
  // middle line; "\r" is removed only right before "\n" or at the end.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& dst, const std::string& src, std::size_t offset) {
  // No bounds check: every caller first checks the decoded size, so offset + N never passes the
  // end, e.g. 10 + 32 = 42.
  std::memcpy(dst.data(), src.data() + offset, N);
}

}  // namespace

Result<PublicKey, std::string> parse_public_key_line(std::string_view line) {
  const auto raw = base64_decode(line);
  if (!raw || raw->size() != kKeyBytes) return std::string("public key is not valid base64 of 42 bytes");
  if (raw->compare(0, 2, "Ed") != 0) return std::string("public key is not an Ed25519 minisign key");
  PublicKey key;
  copy_to(key.key_id, *raw, 2);
  copy_to(key.key, *raw, 10);
  return key;
}

Result<PublicKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Only the comment prefix is checked; the rest of the untrusted comment line is ignored.
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return std::string("public key file must be an untrusted comment line and a key line");
  }
  return parse_public_key_line(lines[1]);
}

Result<PublicKey, std::string> parse_public_key_config(std::string_view base64_text) {
  const auto file = base64_decode(base64_text);
  if (!file) return std::string("configured public key is not valid base64");
  return parse_public_key_file(*file);
}

Result<Signature, std::string> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Exactly four lines are required, so an extra line is rejected and one trailing line break is
  // not.
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return std::string("signature must be four lines: untrusted comment, signature, trusted comment, global signature");
  }
  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != kSigBytes) return std::string("signature line is not valid base64 of 74 bytes");
  Signature sig;
  // The two algorithms differ only in letter case: "Ed" signs the data itself, "ED" its
  // BLAKE2b-512 digest.
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = Algorithm::Legacy;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return std::string("unsupported signature algorithm");
  }
  copy_to(sig.key_id, *raw, 2);
  copy_to(sig.signature, *raw, 10);
  // Kept verbatim after the prefix; verify signs exactly these bytes, so any change to them fails
  // the global signature check.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::string("global signature is not valid base64 of 64 bytes");
  copy_to(sig.global_signature, *global, 0);
  return sig;
}

Result<Signature, std::string> parse_signature_base64(std::string_view base64_text) {
  const auto file = base64_decode(base64_text);
  if (!file) return std::string("signature is not valid base64");
  return parse_signature_file(*file);
}

std::optional<std::string> trusted_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  // The first field beginning with "version:" wins, e.g. "timestamp:1\tfile:a\tversion:1.2.3"
  // yields "1.2.3"; fields are split only at tabs.
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.substr(0, kField.size()) == kField) return std::string(field.substr(kField.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

}  // namespace ostrel::minisign
