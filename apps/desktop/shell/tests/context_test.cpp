/*
 * Checks that build_context turns the embedded configuration, an asset table and an icon table
 * into a window context. A successful context holds the policy header text, a decoded 32 x 32 RGBA
 * icon and a pointer to the asset table it was given. Each failure case yields no context and a
 * fixed reason string. Assets are built from real Brotli-compressed bytes, and icons are read from
 * image files in the icons directory set at build time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "ostrel/shell/shell.hpp"

namespace ostrel::shell {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

struct Blob {
  std::string path, type, raw, packed;
};

class ContextTest : public ::testing::Test {
 protected:
  EmbeddedAsset entry(const Blob& b) {
    // The entry points into the Blob's packed string, so the Blob must outlive every table built
    // from it.
    return {b.path, b.type, reinterpret_cast<const std::uint8_t*>(b.packed.data()), b.packed.size(),
            b.raw.size()};
  }
  Blob make(std::string path, std::string type, std::string raw) {
    std::string packed = brotli(raw);
    return {std::move(path), std::move(type), std::move(raw), std::move(packed)};
  }

  Blob index_ = make("/index.html", "text/html", "<!doctype html><div id=root></div>");
  Blob icon_ = make("/32x32.png", "image/png", read_file(OSTREL_ICONS_DIR "/32x32.png"));
  // A 128 x 128 image is stored under the 32 x 32 name, so lookup finds it and it is then refused
  // for its size.
  Blob big_icon_ = make("/32x32.png", "image/png", read_file(OSTREL_ICONS_DIR "/128x128.png"));
};

TEST_F(ContextTest, BuildsThePolicyAndThe32PixelRgbaIcon) {
  std::vector<EmbeddedAsset> assets{entry(index_)}, icons{entry(icon_)};
  AssetTable a(assets), i(icons);
  ContextResult r = build_context(embedded_config(), a, i);
  ASSERT_TRUE(r.context) << r.error;
  EXPECT_EQ(r.context->icon_size, 32);
  // 32 x 32 pixels at 4 bytes each gives 4096 bytes.
  EXPECT_EQ(r.context->icon_rgba.size(), 4096u);
  EXPECT_EQ(r.context->csp, csp_header(embedded_config().csp));
  // The context refers to the table it was given rather than holding its own copy, so that table
  // must outlive the context.
  EXPECT_EQ(r.context->assets, &a);
}

TEST_F(ContextTest, FailsWithAReasonWhenSomethingTheWindowNeedsIsMissingOrDamaged) {
  Blob damaged = index_;
  // Flipping a middle byte damages the stream while the entry keeps its path and sizes.
  damaged.packed[damaged.packed.size() / 2] ^= 0x33;
  Blob other = make("/docs.html", "text/html", "<p>docs</p>");

  struct Case {
    std::vector<EmbeddedAsset> assets, icons;
    const char* reason;
  };
  const Case cases[] = {
      {{entry(other)}, {entry(icon_)}, "embedded assets have no /index.html"},
      {{entry(damaged)}, {entry(icon_)}, "embedded asset /index.html is damaged"},
      {{entry(index_)}, {}, "embedded window icon is missing or damaged"},
      {{entry(index_)}, {entry(big_icon_)}, "embedded window icon is not a 32 x 32 RGBA image"},
      {{entry(index_), entry(other)}, {entry(icon_)}, "embedded asset table is not sorted"},
  };
  for (const auto& c : cases) {
    ContextResult r = build_context(embedded_config(), AssetTable(c.assets), AssetTable(c.icons));
    EXPECT_FALSE(r.context) << c.reason;
    EXPECT_EQ(r.error, c.reason);
  }
}

}  // namespace
}  // namespace ostrel::shell
