/*
 * Exercises the embedded asset table. Request paths are percent-decoded and resolved first to an
 * exact entry, then to the path plus ".html", then to /index.html, and each name tried after the
 * exact match is reported as a fallback. Entries decompress only to their recorded size,
 * out-of-order tables are reported, and only HTML responses carry the Content-Security-Policy
 * header. The fixture Brotli-compresses each body and keeps the strings in its own vectors,
 * because every EmbeddedAsset built by table() points into them. Free-standing tests cover percent
 * decoding, the policy text, MIME types, the configuration directory rule and the embedded
 * configuration.
 */
#include "ostrel/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/shell/config.hpp"

namespace ostrel::shell {
namespace {

std::string brotli(const std::string& data) {
  // BrotliEncoderCompress takes size as the output capacity and overwrites it with the number of
  // bytes actually written, which the resize below keeps.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  // A compression failure is recorded as a test failure, but the helper still returns, so the
  // caller goes on with whatever bytes were produced.
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small table built the way the embedding step builds it: sorted, Brotli-compressed.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entries are added in path order so the table is sorted. /index.html goes last, which the
    // tests rely on when they pop or read the back entry.
    add("/a b.css", "text/css", "body{}");
    add("/assets/app-1f2e.js", "text/javascript", "console.log('app')");
    add("/docs.html", "text/html", "<p>docs</p>");
    add("/index.html", "text/html", "<!doctype html><div id=root></div>");
  }
  void add(std::string path, std::string type, std::string body) {
    paths_.push_back(std::move(path));
    types_.push_back(std::move(type));
    // The uncompressed length is recorded so that decompression can be checked against it.
    sizes_.push_back(body.size());
    packed_.push_back(brotli(body));
  }
  AssetTable table() {
    // The entries are rebuilt on each call, so edits to the parallel vectors (a pop or a swap)
    // show up in the next table. The entries point into packed_, so packed_ must not change while
    // a table is in use.
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back({paths_[i], types_[i],
                          reinterpret_cast<const std::uint8_t*>(packed_[i].data()),
                          packed_[i].size(), sizes_[i]});
    }
    return AssetTable(entries_);
  }

  std::vector<std::string> paths_, types_, packed_;
  std::vector<std::size_t> sizes_;
  std::vector<EmbeddedAsset> entries_;
};

struct LookupCase {
  const char* request;
  const char* served;
  std::vector<std::string> fallbacks;
};

TEST_F(AssetsTest, ResolvesRequestPathsByExactPathThenHtmlThenIndex) {
  // Fallbacks list the names tried after the exact match failed, in order. For "/", the trailing
  // slash is dropped first, which leaves an empty name, so the first candidate is just ".html".
  // For "/admin/fleet", neither the exact name nor "/admin/fleet.html" exists, so /index.html is
  // served.
  const LookupCase cases[] = {
      {"/index.html", "/index.html", {}},
      {"/index.html/", "/index.html", {}},                            // trailing slash
      {"/assets/app-1f2e.js", "/assets/app-1f2e.js", {}},
      {"/docs", "/docs.html", {"/docs.html"}},                         // ".html" appended
      {"/", "/index.html", {".html", "/index.html"}},                  // the root
      {"/admin/fleet", "/index.html", {"/admin/fleet.html", "/index.html"}},  // client route
      {"/a%20b.css", "/a b.css", {}},                                  // percent-decoding
      {"/assets%2Fapp-1f2e.js", "/assets/app-1f2e.js", {}},
      // Decoded dots and NUL bytes are just names that are not in the table.
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html",
       {"/../../etc/passwd.html", "/index.html"}},
      {"/index.html%00.js", "/index.html", {std::string("/index.html\0.js.html", 20), "/index.html"}},
      {"/%zz", "/index.html", {"/%zz.html", "/index.html"}},           // not an escape
  };
  AssetTable t = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    AssetLookup found = lookup_asset(t, c.request);
    // ASSERT stops the test at the first unresolved request, because the next line dereferences
    // asset.
    ASSERT_NE(found.asset, nullptr);
    EXPECT_EQ(found.asset->path, c.served);
    EXPECT_EQ(found.fallbacks, c.fallbacks);
  }
}

TEST_F(AssetsTest, TableWithoutIndexAnswersNothingForUnknownPaths) {
  // These pops drop the last added entry, /index.html, from all four vectors so they stay aligned.
  paths_.pop_back();
  types_.pop_back();
  packed_.pop_back();
  sizes_.pop_back();
  AssetTable t = table();
  // Without /index.html there is nothing for an unknown path to fall back to, yet the ".html" step
  // still finds /docs.html.
  EXPECT_EQ(lookup_asset(t, "/admin/fleet").asset, nullptr);
  EXPECT_NE(lookup_asset(t, "/docs").asset, nullptr);
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  // Both %2f and %2F decode, and hex digits are accepted in either case.
  EXPECT_EQ(percent_decode("/a%20b%2fc%2F"), "/a b/c/");
  EXPECT_EQ(percent_decode("%41%4a%4A"), "AJJ");
  // A % that is not followed by two hex digits is copied through unchanged.
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%g1%1g"), "%g1%1g");
  EXPECT_EQ(percent_decode("100%25"), "100%");
  EXPECT_EQ(percent_decode("%2525"), "%25");  // decoded once, not twice
}

TEST_F(AssetsTest, DecompressesToTheRecordedBytesAndRejectsDamage) {
  AssetTable t = table();
  EXPECT_EQ(decompress(*t.find("/index.html")), "<!doctype html><div id=root></div>");

  EmbeddedAsset wrong_size = *t.find("/index.html");
  // Output that differs in length from the recorded size is refused rather than returned.
  wrong_size.size += 1;
  EXPECT_EQ(decompress(wrong_size), std::nullopt);

  // packed_.back() is the compressed /index.html because that entry was added last. This local
  // copy must live until the decompress call below returns.
  std::string damaged = packed_.back();
  // Flipping one byte in the middle of the stream corrupts it while the entry keeps its path and
  // sizes.
  damaged[damaged.size() / 2] ^= 0x5a;
  EmbeddedAsset bad = *t.find("/index.html");
  bad.data = reinterpret_cast<const std::uint8_t*>(damaged.data());
  EXPECT_EQ(decompress(bad), std::nullopt);

  // Only the first three bytes of the intact stream are offered, so the decoder runs out of input.
  bad.compressed_size = 3;  // truncated stream
  bad.data = reinterpret_cast<const std::uint8_t*>(packed_.back().data());
  EXPECT_EQ(decompress(bad), std::nullopt);
}

TEST_F(AssetsTest, UnsortedTableIsReportedAsMalformed) {
  EXPECT_TRUE(table().well_formed());
  // Swapping the first two paths puts "/assets/..." before "/a b.css". A space sorts before "s",
  // so the table becomes out of order.
  std::swap(paths_[0], paths_[1]);
  EXPECT_FALSE(table().well_formed());
}

TEST_F(AssetsTest, ContentSecurityPolicyGoesWithHtmlResponsesOnly) {
  AssetTable t = table();
  const std::string csp = csp_header(embedded_config().csp);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The HTML entry gets Content-Type followed by the policy header; the script and stylesheet get
  // Content-Type only.
  EXPECT_EQ(asset_headers(*t.find("/index.html"), csp),
            (Headers{{"Content-Type", "text/html"}, {"Content-Security-Policy", csp}}));
  EXPECT_EQ(asset_headers(*t.find("/assets/app-1f2e.js"), csp),
            (Headers{{"Content-Type", "text/javascript"}}));
  EXPECT_EQ(asset_headers(*t.find("/a b.css"), csp), (Headers{{"Content-Type", "text/css"}}));
}

TEST(ContentSecurityPolicy, IsTheFourDirectivesOfTheConfiguration) {
  // The header joins the four directives with "; " in a fixed order.
  EXPECT_EQ(csp_header(embedded_config().csp),
            "default-src 'self'; "
            "img-src 'self' data: asset: http://asset.localhost; "
            "style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc: http://ipc.localhost http://localhost:8787");
}

TEST(MimeTypes, FollowTheFileExtension) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-DKgbYMn0.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/index-MHj0L70C.css"), "text/css");
  EXPECT_EQ(mime_type_for("/ostrel-icon.svg"), "image/svg+xml");
  // A name without a known extension gets the generic binary type.
  EXPECT_EQ(mime_type_for("/LICENSE"), "application/octet-stream");
}

TEST(ConfigDir, UsesXdgConfigHomeOrHomeDotConfig) {
  // The identifier is appended to XDG_CONFIG_HOME, and a trailing slash on that value does not
  // double the separator.
  EXPECT_EQ(config_dir("io.ostrel.app", "/xdg/conf", "/home/u"), "/xdg/conf/io.ostrel.app");
  EXPECT_EQ(config_dir("io.ostrel.app", "/xdg/conf/", "/home/u"), "/xdg/conf/io.ostrel.app");
  // A null or empty XDG_CONFIG_HOME falls back to HOME plus ".config".
  EXPECT_EQ(config_dir("io.ostrel.app", nullptr, "/home/u"), "/home/u/.config/io.ostrel.app");
  EXPECT_EQ(config_dir("io.ostrel.app", "", "/home/u"), "/home/u/.config/io.ostrel.app");
  // A relative XDG_CONFIG_HOME is not a valid setting and is ignored.
  EXPECT_EQ(config_dir("io.ostrel.app", "conf", "/home/u"), "/home/u/.config/io.ostrel.app");
  // With neither variable available there is no directory, which comes back as an empty string.
  EXPECT_EQ(config_dir("io.ostrel.app", nullptr, nullptr), "");
}

TEST(EmbeddedConfig, CarriesTheProductWindowAndUpdaterSettings) {
  AppConfig c = embedded_config();
  EXPECT_EQ(c.product_name, "Ostrel");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "io.ostrel.app");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Ostrel");
  EXPECT_EQ(c.window.width, 1160);
  EXPECT_EQ(c.window.height, 820);
  EXPECT_EQ(c.window.min_width, 920);
  EXPECT_EQ(c.window.min_height, 640);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/updates/stable/manifest.json"));
  // Only the length of the embedded key is checked, not its content.
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

}  // namespace
}  // namespace ostrel::shell
