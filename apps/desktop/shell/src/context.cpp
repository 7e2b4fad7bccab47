/*
 * Checks the embedded assets and window icon before the shell starts and packs them into a
 * Context. build_context requires both tables to be sorted, the configured start page to exist and
 * every asset to decompress. It then decodes the 32 x 32 PNG icon with GdkPixbuf into tightly
 * packed RGBA bytes. Any failure returns a ContextResult that carries only an error message. The
 * Context keeps a pointer to the asset table rather than a copy, so the table must outlive it.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "ostrel/shell/shell.hpp"

namespace ostrel::shell {
namespace {

constexpr int kIconSize = 32;

}  // namespace

ContextResult build_context(AppConfig config, const AssetTable& assets, const AssetTable& icons) {
  ContextResult out;
  if (!assets.well_formed() || !icons.well_formed()) {
    out.error = "embedded asset table is not sorted";
    return out;
  }
  // The window URL is relative, so "index.html" is looked up as "/index.html".
  const std::string page = "/" + config.window.url;
  const EmbeddedAsset* index = assets.find(page);
  if (!index) {
    out.error = "embedded assets have no " + page;
    return out;
  }
  // Every asset is decompressed once here and the result discarded, so a damaged asset stops the
  // start instead of failing later when the page requests it.
  for (const auto& a : assets.entries()) {
    if (!decompress(a)) {
      out.error = "embedded asset " + std::string(a.path) + " is damaged";
      return out;
    }
  }

  Context ctx;
  const EmbeddedAsset* icon = icons.find("/32x32.png");
  std::optional<std::string> png = icon ? decompress(*icon) : std::nullopt;
  if (!png) {
    out.error = "embedded window icon is missing or damaged";
    return out;
  }
  // The whole PNG is written in one call and the loader then closed; the pixbuf is only taken when
  // both steps succeed.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool loaded = loader &&
                gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                        png->size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // These checks guarantee 4 channels of 8 bits, so each row starts with exactly 32 * 4 = 128
  // bytes of pixels, which the copy below relies on.
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != kIconSize ||
      gdk_pixbuf_get_height(pixbuf) != kIconSize || !gdk_pixbuf_get_has_alpha(pixbuf) ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    out.error = std::string("embedded window icon is not a 32 x 32 RGBA image") +
                (error ? std::string(": ") + error->message : "");
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return out;
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  ctx.icon_rgba.reserve(kIconSize * kIconSize * 4);
  // Rows are copied one by one because the rowstride may include padding; only the first 128 bytes
  // of each row are kept, 4096 bytes in all.
  for (int y = 0; y < kIconSize; ++y) {
    ctx.icon_rgba.insert(ctx.icon_rgba.end(), pixels + y * stride,
                         pixels + y * stride + kIconSize * 4);
  }
  ctx.icon_size = kIconSize;
  g_object_unref(loader);

  // The CSP header is built before config is moved into the context.
  ctx.csp = csp_header(config.csp);
  ctx.assets = &assets;
  ctx.config = std::move(config);
  out.context = std::move(ctx);
  return out;
}

}  // namespace ostrel::shell
