/*
 * Runs the application's single GTK window with a WebKit view that loads the bundled front end
 * from a custom URI scheme, or from a development server, and connects the page to native code.
 * Builder collects facilities, shared state, a setup hook and a command handler into a Shell,
 * whose run creates the web context, scheme handler, message handler and bridge script, then
 * blocks in gtk_main until the window is destroyed. Page messages become Invocations answered
 * through a Reply that may be completed from any thread. AppHandle::emit posts events to the main
 * thread, where they reach the page or wait until its document is committed.
 */
#include "ostrel/shell/shell.hpp"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "compat.hpp"
#include "ostrel/shell/bridge.hpp"
#include "ostrel/shell/logging.hpp"
#include "process_clock.hpp"

namespace ostrel::shell {
namespace {

using nlohmann::json;

// Events emitted before the page's document exists are kept until it does, a bounded few.
constexpr std::size_t kMaxQueuedEvents = 64;

// Runs the function once and removes the source; drop_dispatched then deletes the heap copy.
gboolean run_dispatched(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_dispatched(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// With the dev server the page is its root; otherwise window.url "index.html" gives kAppOrigin +
// "/index.html".
std::string app_url(const AppConfig& config) {
  if (config.use_dev_server) return config.dev_url + "/";
  return std::string(kAppOrigin) + "/" + config.window.url;
}

}  // namespace

// g_idle_add_full may be called from any thread; fn runs later on the thread iterating the default
// main context, here the one in gtk_main.
void dispatch(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_dispatched, new std::function<void()>(std::move(fn)),
                  drop_dispatched);
}

// The page side of the window, shared with threads that emit: `alive` turns false when the
// window goes, and the rest is touched on the main thread only.
struct PageTarget {
  // Atomic because emit reads it on the caller's thread while the main thread clears it when the
  // window is destroyed.
  std::atomic<bool> alive{true};
  WebKitWebView* view = nullptr;
  // True from the load commit until the next load start or web process termination; while false,
  // deliver queues events.
  bool document_ready = false;
  // Holds at most kMaxQueuedEvents entries; deliver drops the oldest when a push exceeds that.
  std::deque<std::pair<std::string, std::string>> queued;  // (event, payload JSON)
  // Set by the first emit call whose JavaScript returns true, so that timing is logged once per
  // page target.
  bool first_event_logged = false;
};

class Shell {
 public:
  std::vector<std::string> facilities;
  // Shared state keyed by address; filled by Builder::manage_erased and read by
  // AppHandle::find_state.
  std::map<const void*, std::shared_ptr<void>> states;
  std::function<void(AppHandle&)> setup_hook;
  std::function<void(AppHandle&, Invocation)> handler;

  Context context;
  RunOptions options;
  std::optional<Opener> opener;
  std::optional<Dialogs> dialogs;
  std::optional<UpdaterFacility> updater;
  // Set by Builder; the facilities themselves are only built at the start of run.
  bool wants_opener = false, wants_dialogs = false, wants_updater = false;

  // Held by shared_ptr so dispatched closures and emit callbacks can still check it after the
  // window is gone.
  std::shared_ptr<PageTarget> page = std::make_shared<PageTarget>();
  GtkWidget* window = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  AppHandle handle{this};
  std::shared_ptr<spdlog::logger> log = logger(kShellLogger);

  // Every handler gets this Shell as user data, which lets run disconnect them all by data after
  // the loop ends.
  void connect(gpointer object, const char* signal, GCallback cb) {
    g_signal_connect(object, signal, cb, this);
  }

  std::optional<std::string> run(Context ctx, const RunOptions& opts);
  void serve(WebKitURISchemeRequest* request);
  bool on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(const std::string& event, const std::string& payload);
  void flush_queued();
};

namespace {

// A command's answer channel: answered once, from any thread, on the main thread.
struct Reply {
  // The reply and context references are taken in the constructor and released in the destructor.
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::uint64_t id;
  // Marks that an answer was claimed, so at most one answer is sent however many times respond is
  // called.
  std::atomic<bool> answered{false};

  Reply(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t i)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))), id(i) {}
  ~Reply() {
    // The last holder may be a runtime thread (the command's answer callback); WebKit's
    // objects are only ever released on the main thread.
    auto release = [reply = reply, js = js] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    // When the last reference drops on the main thread, release happens at once; otherwise it is
    // posted there.
    if (g_main_context_is_owner(g_main_context_default())) {
      release();
    } else {
      dispatch(release);
    }
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
};

// The answer goes back to the page as one JSON string built by encode_reply; this touches WebKit
// objects and so must run on the main thread.
void answer_now(Reply& r, bool ok, const nlohmann::ordered_json& value) {
  std::string text = encode_reply(r.id, ok, value);
  JSCValue* v = jsc_value_new_string(r.js, text.c_str());
  webkit_script_message_reply_return_value(r.reply, v);
  g_object_unref(v);
}

// The first call claims the answer and later ones return at once; the closure holds the Reply
// until the answer is sent.
void respond_on_main(const std::shared_ptr<Reply>& r, bool ok, nlohmann::ordered_json value) {
  if (r->answered.exchange(true)) return;
  dispatch([r, ok, value = std::move(value)] { answer_now(*r, ok, value); });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Shell*>(data)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // Returning TRUE tells WebKit that a reply will be given; on_message always returns true.
  return static_cast<Shell*>(data)->on_message(value, reply) ? TRUE : FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Clearing the flag at load start makes events emitted during navigation wait for the new
  // document.
  if (event == WEBKIT_LOAD_STARTED) {
    shell->page->document_ready = false;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    // The bridge is injected at document start, so it exists once the document is
    // committed; events held back meanwhile go out now.
    shell->page->document_ready = true;
    shell->flush_queued();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    shell->log->info("page loaded: {} ({} ms after process start)", compat::view_uri(view),
                     ms_since_process_start());
  }
}

// Events emitted while the page reloads after a crash are queued until the new document commits.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED              ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                      : "was terminated";
  shell->log->error("the page's web process {}; reloading the page", why);
  shell->page->document_ready = false;
  webkit_web_view_reload(view);
}

// The page asked to close; destroying the window leads to on_window_destroy, which ends the main
// loop.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) gtk_widget_destroy(shell->window);
}

// alive is cleared first so dispatched emits still pending skip deliver; the view pointer is
// dropped because the widget is going away.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->page->alive = false;
  shell->page->view = nullptr;
  shell->window = nullptr;
  gtk_main_quit();
}

// The automation session drives the existing view; once the window is gone no view is offered.
GtkWidget* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  return shell->page->view ? GTK_WIDGET(shell->page->view) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context.config.package_name.c_str());
  // The version reported to automation is fixed at 0.1.0 and does not read config.version.
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  shell->connect(session, "create-web-view", G_CALLBACK(on_automation_create_view));
  shell->log->info("automation session started");
}

// data is the weak_ptr allocated in deliver and deleted here on every path; it lets this callback
// run after the page target is gone without keeping it alive.
void on_emit_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* target = static_cast<std::weak_ptr<PageTarget>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(object), result, &error);
  if (error) {
    logger(kShellLogger)->warn("event not delivered: {}", error->message);
    g_error_free(error);
  } else {
    if (auto page = target->lock(); page && !page->first_event_logged &&
                                    jsc_value_is_boolean(value) && jsc_value_to_boolean(value)) {
      page->first_event_logged = true;
      logger(kShellLogger)->info("first event delivered to the page ({} ms after process start)",
                                 ms_since_process_start());
    }
    g_object_unref(value);
  }
  delete target;
}

}  // namespace

// Asset lookup and decompression happen per request; each fallback path lookup_asset tried is
// logged, and a missing or damaged asset ends the request with a not-found error.
void Shell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetLookup found = lookup_asset(*context.assets, path ? path : "/");
  for (const auto& f : found.fallbacks) {
    log->info("asset '{}' not found, trying '{}'", found.requested, f);
  }
  std::optional<std::string> body;
  if (found.asset) body = decompress(*found.asset);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset for %s",
                                path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body is moved to the heap and owned by the GBytes, whose free function deletes it when the
  // last reference drops, possibly after this method returns while the stream is still read.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // found.asset is non-null here, because body is only set when an asset was found.
  std::string type(found.asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers from asset_headers include the CSP text prepared in build_context.
  for (const auto& [name, value] : asset_headers(*found.asset, context.csp)) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The Reply starts with id 0 until the request is parsed, so refusals before parsing answer with
// id 0; each early exit marks the Reply answered and answers directly, since this runs on the main
// thread.
bool Shell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  auto r = std::make_shared<Reply>(reply, js, 0);

  // Only the application's own page may invoke commands: a page that was navigated
  // elsewhere (or a development server in a build without it) is refused.
  std::string_view uri = page->view ? compat::view_uri(page->view) : "";
  std::string allowed = context.config.use_dev_server ? context.config.dev_url + "/"
                                                      : std::string(kAppOrigin) + "/";
  if (!starts_with(uri, allowed)) {
    log->warn("refused a command from a page outside the application: {}", uri);
    r->answered = true;
    answer_now(*r, false, "commands are only accepted from the application's own page");
    return true;
  }
  if (!jsc_value_is_string(value)) {
    r->answered = true;
    answer_now(*r, false, "invalid message: expected a JSON text");
    return true;
  }
  char* text = jsc_value_to_string(value);
  ParsedRequest parsed = parse_request(text);
  g_free(text);
  // The id parse_request produced is set before its result is checked, so a parse error is
  // answered with that id.
  r->id = parsed.request.id;
  if (!parsed.ok) {
    r->answered = true;
    answer_now(*r, false, parsed.error);
    return true;
  }
  if (!handler) {
    r->answered = true;
    answer_now(*r, false, "no command handler is installed");
    return true;
  }
  Invocation inv;
  inv.id = parsed.request.id;
  inv.cmd = std::move(parsed.request.cmd);
  inv.args = std::move(parsed.request.args);
  // The handler may call respond from any thread and at any time; only the first call is answered.
  inv.respond = [r](bool ok, nlohmann::ordered_json v) { respond_on_main(r, ok, std::move(v)); };
  handler(handle, std::move(inv));
  return true;
}

// Runs on the main thread only. Events are dropped once the window is gone, and queued while no
// document exists; the event and its already encoded JSON payload are passed as named arguments to
// the function body from emit_function_body.
void Shell::deliver(const std::string& event, const std::string& payload) {
  if (!page->alive || !page->view) return;
  if (!page->document_ready) {
    page->queued.emplace_back(event, payload);
    if (page->queued.size() > kMaxQueuedEvents) page->queued.pop_front();
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  std::string_view body = emit_function_body();
  webkit_web_view_call_async_javascript_function(
      page->view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
      nullptr, nullptr, nullptr, on_emit_done, new std::weak_ptr<PageTarget>(page));
}

void Shell::flush_queued() {
  // The queue is moved out first, so deliver never appends to the deque being walked.
  auto queued = std::move(page->queued);
  page->queued.clear();
  for (auto& [event, payload] : queued) deliver(event, payload);
}

// Returns an error only before the loop starts; after gtk_main returns it always gives nullopt.
// Facilities are built first so the setup hook and handler can reach them.
std::optional<std::string> Shell::run(Context ctx, const RunOptions& opts) {
  context = std::move(ctx);
  options = opts;
  if (!context.assets) return std::string("no embedded assets");
  if (wants_opener) opener.emplace();
  if (wants_dialogs) dialogs.emplace();
  if (wants_updater) updater.emplace(context.config.updater);

  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }

  web_context = webkit_web_context_new();
  // One local page: keep WebKit's caches small.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme is registered as secure and CORS-enabled so the page served from it counts as a
  // secure context and may be fetched with CORS.
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    connect(web_context, "automation-started", G_CALLBACK(on_automation_started));
  }

  content = webkit_user_content_manager_new();
  std::string handler_name(kMessageHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, handler_name.c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + handler_name;
  connect(content, signal.c_str(), G_CALLBACK(on_script_message));
  // The bridge exists only in the application's own top-level page.
  std::string allowed_pattern = context.config.use_dev_server
                                    ? context.config.dev_url + "/*"
                                    : std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed_pattern.c_str(), nullptr};
  std::string script(bridge_script());
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  // The web inspector is only available when loading from the development server.
  webkit_settings_set_enable_developer_extras(settings, context.config.use_dev_server);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
      nullptr));
  g_object_unref(settings);
  // The view pointer is stored before the load starts, so load-changed and deliver can see it.
  page->view = view;
  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(view, "close", G_CALLBACK(on_view_close));
  connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));

  const WindowConfig& w = context.config.window;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The pixbuf wraps icon_rgba without copying and has no destroy function, so those bytes must
  // stay unchanged while the window uses the icon.
  if (!context.icon_rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context.icon_size, context.icon_size,
                                               context.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  connect(window, "destroy", G_CALLBACK(on_window_destroy));

  std::string url = app_url(context.config);
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  log->info("window '{}' created, loading {}", w.label, url);

  // The hook runs after the window is shown and the load started but before the loop, so any emit
  // it makes only runs once gtk_main starts.
  if (setup_hook) setup_hook(handle);
  gtk_main();

  // The window and its view are gone; the objects we still hold stop calling back.
  page->alive = false;
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(web_context, this);
  g_object_unref(content);
  g_object_unref(web_context);
  content = nullptr;
  web_context = nullptr;
  return std::nullopt;
}

// --- AppHandle ----------------------------------------------------------------------------

bool AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  // Returns false only once the window is gone; true means the event was posted, even if it is
  // later dropped because the view is gone or the queue overflowed. The payload is encoded on the
  // caller's thread.
  std::shared_ptr<PageTarget> page = shell_->page;
  if (!page->alive) return false;
  Shell* shell = shell_;
  dispatch([shell, page, e = std::string(event), p = encode_json(payload)] {
    // The shell outlives the main loop, and the loop is the only place this runs.
    if (page->alive) shell->deliver(e, p);
  });
  return true;
}

const Context& AppHandle::context() const { return shell_->context; }

// The environment is read on every call; the result is empty when neither variable is usable.
std::string AppHandle::config_dir() const {
  return shell::config_dir(shell_->context.config.identifier, std::getenv("XDG_CONFIG_HOME"),
                           std::getenv("HOME"));
}

// Each facility is null unless requested through Builder and built by run.
const Opener* AppHandle::opener() const { return shell_->opener ? &*shell_->opener : nullptr; }
const Dialogs* AppHandle::dialogs() const { return shell_->dialogs ? &*shell_->dialogs : nullptr; }
const UpdaterFacility* AppHandle::updater() const { return shell_->updater ? &*shell_->updater : nullptr; }

// Returns nullptr for an unknown key; the caller must know the stored type.
std::shared_ptr<void> AppHandle::find_state(const void* key) const {
  auto it = shell_->states.find(key);
  return it == shell_->states.end() ? nullptr : it->second;
}

// --- Builder ------------------------------------------------------------------------------

Builder::Builder() : shell_(std::make_unique<Shell>()) {}
Builder::~Builder() = default;

Builder& Builder::opener() {
  shell_->wants_opener = true;
  shell_->facilities.emplace_back("opener");
  return *this;
}
Builder& Builder::dialogs() {
  shell_->wants_dialogs = true;
  shell_->facilities.emplace_back("dialogs");
  return *this;
}
Builder& Builder::updater() {
  shell_->wants_updater = true;
  shell_->facilities.emplace_back("updater");
  return *this;
}
// Registering the same key again replaces the earlier value.
Builder& Builder::manage_erased(const void* key, std::shared_ptr<void> value) {
  shell_->states[key] = std::move(value);
  return *this;
}
Builder& Builder::setup(std::function<void(AppHandle&)> hook) {
  shell_->setup_hook = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(std::function<void(AppHandle&, Invocation)> handler) {
  shell_->handler = std::move(handler);
  return *this;
}
std::optional<std::string> Builder::run(Context context, const RunOptions& options) {
  return shell_->run(std::move(context), options);
}

// Only an exact "--automation" after argv[0] is recognised; every other argument is ignored.
RunOptions run_options(int argc, char** argv) {
  RunOptions o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  }
  return o;
}

}  // namespace ostrel::shell
