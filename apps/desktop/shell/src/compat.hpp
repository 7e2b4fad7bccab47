#pragma once
// GTK/WebKitGTK version differences, kept in one place.
#include <webkit2/webkit2.h>

// Script message handlers with reply and calling an async function with arguments both came
// with WebKitGTK 2.40; the bridge relies on them (Debian 12's security updates carry newer).
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer (the 4.1 API) is required"
#endif

namespace ostrel::shell::compat {

// The web view's URI or "" when it has none.
inline const char* view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace ostrel::shell::compat
