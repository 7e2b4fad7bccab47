/*
 * Serves the page's embedded files: a request path is trimmed, percent-decoded and matched only
 * against exact entries of a path-sorted table, falling back to the ".html" form and then
 * "/index.html". A matched entry is Brotli-decoded into a buffer of its recorded size and sent
 * with headers built from its type. find relies on the sort order that well_formed checks, so a
 * table out of order makes lookups miss entries without any error.
 */
#include "ostrel/shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace ostrel::shell {
namespace {

// Maps one hexadecimal digit in either case to 0–15, or to -1 so the caller can leave a malformed
// escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

constexpr std::string_view kIndex = "/index.html";

}  // namespace

// Binary search by path. lower_bound yields the first entry not less than path, so an exact-match
// check is still needed: with "/a" and "/c", searching for "/b" lands on "/c" and returns null.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

bool AssetTable::well_formed() const {
  for (std::size_t i = 1; i < assets_.size(); ++i) {
    // Equal neighbours fail this test too, so a table with duplicate paths is not well formed.
    if (!(assets_[i - 1].path < assets_[i].path)) return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the "%": "a%4" keeps "%4" as text, while "%41" becomes
    // "A" and the loop skips both digits. "%00" yields a NUL byte in the result.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

AssetLookup lookup_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Only one slash is removed, so "/docs/" looks up "/docs" and "//" looks up "/". "/" itself
  // becomes the empty path, which no entry matches, so it ends at "/index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);

  AssetLookup result;
  result.requested = percent_decode(trimmed);
  if ((result.asset = table.find(result.requested))) return result;

  // Example: "/settings" tries "/settings", then "/settings.html", then "/index.html", and
  // fallbacks records the last two in that order.
  result.fallbacks.push_back(result.requested + ".html");
  if ((result.asset = table.find(result.fallbacks.back()))) return result;

  result.fallbacks.emplace_back(kIndex);
  result.asset = table.find(kIndex);
  return result;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer is sized to the recorded size, so Brotli fails when the stream would produce more;
  // the decoded check catches a stream that produces less.
  std::string out(asset.size, '\0');
  std::size_t decoded = asset.size;
  // An empty buffer still needs a valid pointer for the decoder.
  std::uint8_t empty = 0;
  auto* dst = asset.size ? reinterpret_cast<std::uint8_t*>(out.data()) : &empty;
  if (BrotliDecoderDecompress(asset.compressed_size, asset.data, &decoded, dst) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.size) {
    return std::nullopt;
  }
  return out;
}

bool is_html(std::string_view mime_type) { return mime_type == "text/html"; }

std::vector<std::pair<std::string, std::string>> asset_headers(const EmbeddedAsset& asset,
                                                               std::string_view csp) {
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Content-Type", std::string(asset.mime_type));
  if (is_html(asset.mime_type)) headers.emplace_back("Content-Security-Policy", std::string(csp));
  return headers;
}

// Matching is by suffix, in table order, and case-sensitive, so "logo.PNG" gets
// application/octet-stream.
std::string_view mime_type_for(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (ends_with(file_name, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace ostrel::shell
