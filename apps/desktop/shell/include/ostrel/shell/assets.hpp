#pragma once
// The page's files, embedded in the executable at build time: each one Brotli-compressed and
// looked up by its absolute path ("/index.html", "/assets/index-1a2b.js"). Requests for paths
// that have no file fall back to "/index.html", so the page's client-side routes load the page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::shell {

struct EmbeddedAsset {
  std::string_view path;       // absolute, decoded: "/assets/index-1a2b.js"
  std::string_view mime_type;  // "text/javascript"
  const std::uint8_t* data;    // Brotli stream
  std::size_t compressed_size;
  std::size_t size;            // decompressed size
};

// A table of assets sorted by path (the generator writes them sorted).
class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  [[nodiscard]] const EmbeddedAsset* find(std::string_view path) const;
  [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return assets_; }
  // True when the entries are strictly sorted by path (binary search relies on it).
  [[nodiscard]] bool well_formed() const;

 private:
  std::span<const EmbeddedAsset> assets_;
};

// How a request path was resolved, with each fallback taken (for the log).
struct AssetLookup {
  const EmbeddedAsset* asset = nullptr;  // null only when the table has no "/index.html"
  std::string requested;                 // the path after trailing-"/" removal and decoding
  std::vector<std::string> fallbacks;    // the paths tried after `requested`, in order
};

// Decodes %XX escapes; a "%" not followed by two hexadecimal digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Resolves a request path: removes one trailing "/", percent-decodes, then tries the path
// itself, the path + ".html", and "/index.html". Only exact entries of the table can match,
// so no decoded path ("..", "%2e%2e", NUL) can reach anything outside it.
[[nodiscard]] AssetLookup lookup_asset(const AssetTable& table, std::string_view request_path);

// Decompresses one asset; nullopt when the stream is damaged or its size is not the one
// recorded at build time.
[[nodiscard]] std::optional<std::string> decompress(const EmbeddedAsset& asset);

// True for the types that carry the content security policy.
[[nodiscard]] bool is_html(std::string_view mime_type);

// The headers sent with an asset: its type, and the content security policy on HTML only.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> asset_headers(
    const EmbeddedAsset& asset, std::string_view csp);

// The type the generator records for a file name (by extension); "application/octet-stream"
// for anything unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view file_name);

}  // namespace ostrel::shell
