/*
 * Performs a blocking HTTP GET with libsoup and returns the whole body as bytes, or an error text.
 * http_get makes a private main context the thread default for the call, sends the request, and
 * rejects any status outside 200 to 299. It refuses a body larger than options.max_bytes, first by
 * the announced Content-Length and then by the bytes actually read, and passes each read chunk to
 * options.on_chunk. GObjects are held in GPtr so every early return drops its reference, and
 * take_message turns a GError into text.
 */
#include <libsoup/soup.h>

#include <memory>

#include "ostrel/shell/updater.hpp"

namespace ostrel::shell {
namespace {

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Takes over the GError: it copies the message, then clears and frees the error. A null error
// gives "unknown error".
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> http_get(const std::string& url, const HttpOptions& options) {
  // A private main context for this thread, so libsoup's synchronous calls never touch the
  // GTK main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // Declared before session, msg and stream, so it is destroyed after them and the private context
  // stays the thread default while libsoup objects are released.
  struct PopContext {
    GMainContext* c;
    ~PopContext() {
      g_main_context_pop_thread_default(c);
      g_main_context_unref(c);
    }
  } pop{context};

  GPtr<SoupSession> session(soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, nullptr));
  SoupMessage* raw = soup_message_new("GET", url.c_str());
  // soup_message_new returns null when the URL cannot be parsed, so the caller gets the URL back
  // in the error text.
  if (raw == nullptr) return std::string("invalid URL: ") + url;
  GPtr<SoupMessage> msg(raw);

  GError* error = nullptr;
  GPtr<GInputStream> stream(soup_session_send(session.get(), msg.get(), nullptr, &error));
  if (!stream) return take_message(error);

  const guint status = soup_message_get_status(msg.get());
  if (status < 200 || status > 299) {
    // options.download only chooses the wording, so callers and tests can tell a failed package
    // download from a failed document fetch.
    return std::string(options.download ? "Download request failed with status: "
                                        : "release document request failed with status: ") +
           std::to_string(status);
  }
  const goffset announced = soup_message_headers_get_content_length(soup_message_get_response_headers(msg.get()));
  std::optional<std::uint64_t> content_length;
  // A length of zero or less is treated as not announced, so no total is passed to on_chunk and
  // only the per-read check below limits the size.
  if (announced > 0) content_length = static_cast<std::uint64_t>(announced);
  if (content_length && *content_length > options.max_bytes) {
    return "response of " + std::to_string(*content_length) + " bytes exceeds the limit of " +
           std::to_string(options.max_bytes) + " bytes";
  }

  std::vector<std::uint8_t> body;
  if (content_length) body.reserve(static_cast<std::size_t>(*content_length));
  std::uint8_t buf[64 * 1024];
  while (true) {
    const gssize n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, &error);
    if (n < 0) return take_message(error);
    if (n == 0) break;
    // The limit is checked before appending, so body never grows past max_bytes. For example, with
    // max_bytes 1000 and no announced length, the first 64 KiB read fails.
    if (body.size() + static_cast<std::size_t>(n) > options.max_bytes) {
      return "response exceeds the limit of " + std::to_string(options.max_bytes) + " bytes";
    }
    body.insert(body.end(), buf, buf + n);
    // The callback gets this chunk's size and the announced total, or no total when none was
    // given.
    if (options.on_chunk) options.on_chunk(static_cast<std::size_t>(n), content_length);
  }
  g_input_stream_close(stream.get(), nullptr, nullptr);
  return body;
}

}  // namespace ostrel::shell
