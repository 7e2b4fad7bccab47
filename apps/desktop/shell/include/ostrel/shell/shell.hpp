#pragma once
// The desktop shell: one GTK window with a WebKit web view that shows the embedded console,
// a command bridge from the page to the application, events from the application to the
// page, managed state, a start-up hook and the opener, dialog and updater facilities.
//
// Threads: everything that touches GTK or WebKit runs on the main thread. `dispatch()` hands
// work to it from any thread; command answers and events may be produced on any thread and
// are carried over by the shell.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/shell/assets.hpp"
#include "ostrel/shell/config.hpp"

namespace ostrel::shell {

// Runs `fn` on the GTK main thread, later, from any thread.
void dispatch(std::function<void()> fn);

// Everything the window needs, built once at start-up.
struct Context {
  AppConfig config;
  std::string csp;  // the header value sent with HTML responses
  const AssetTable* assets = nullptr;
  std::vector<std::uint8_t> icon_rgba;  // the window icon, 32 x 32 RGBA
  int icon_size = 0;
};

// Builds the context from the configuration and the embedded files; an error text when
// something the window needs is missing or damaged.
struct ContextResult {
  std::optional<Context> context;
  std::string error;
};
[[nodiscard]] ContextResult build_context(AppConfig config, const AssetTable& assets,
                                          const AssetTable& icons);

// Opens URLs and files with the desktop's default handler.
class Opener {
 public:
  // Only http, https, mailto and file URLs; an error text on failure.
  [[nodiscard]] std::optional<std::string> open_url(const std::string& url) const;
  [[nodiscard]] std::optional<std::string> open_path(const std::string& path) const;
};

// Native dialogs; main thread only.
class Dialogs {
 public:
  void message(const std::string& title, const std::string& text) const;
  [[nodiscard]] bool confirm(const std::string& title, const std::string& text) const;
  [[nodiscard]] std::optional<std::string> pick_file(const std::string& title) const;
};

// The updater facility's slot: the settings the application was built with (endpoint,
// release-signing key, install mode), which the update installation uses.
class UpdaterFacility {
 public:
  explicit UpdaterFacility(UpdaterSettings config) : config_(std::move(config)) {}
  [[nodiscard]] const UpdaterSettings& config() const { return config_; }

 private:
  UpdaterSettings config_;
};

// One command invocation from the page. `respond` may be called from any thread, once.
struct Invocation {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;
  std::function<void(bool ok, nlohmann::ordered_json value)> respond;
};

class Shell;

// The application as the start-up hook and the command handler see it.
class AppHandle {
 public:
  // Delivers an event to the page; callable from any thread. False once the window (and so
  // the page) is gone.
  [[nodiscard]] bool emit(std::string_view event, const nlohmann::ordered_json& payload) const;

  template <class T>
  [[nodiscard]] std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(type_key<T>()));
  }

  [[nodiscard]] const Context& context() const;
  [[nodiscard]] std::string config_dir() const;
  [[nodiscard]] const Opener* opener() const;
  [[nodiscard]] const Dialogs* dialogs() const;
  [[nodiscard]] const UpdaterFacility* updater() const;

  template <class T>
  static const void* type_key() {
    static const char key = 0;
    return &key;
  }

 private:
  friend class Shell;
  explicit AppHandle(Shell* shell) : shell_(shell) {}
  [[nodiscard]] std::shared_ptr<void> find_state(const void* key) const;
  Shell* shell_;
};

struct RunOptions {
  // Started by a WebDriver server: allow automation and hand it the main web view.
  bool automation = false;
};

// Parses the command line the application was started with.
[[nodiscard]] RunOptions run_options(int argc, char** argv);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& opener();
  Builder& dialogs();
  // The updater takes its settings from the context when the shell runs.
  Builder& updater();

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_erased(AppHandle::type_key<T>(), std::static_pointer_cast<void>(std::move(value)));
  }

  Builder& setup(std::function<void(AppHandle&)> hook);
  Builder& invoke_handler(std::function<void(AppHandle&, Invocation)> handler);

  // Creates the window, serves the assets, runs the start-up hook, then the event loop;
  // returns when the loop ends. An error text when the shell could not start.
  [[nodiscard]] std::optional<std::string> run(Context context, const RunOptions& options);

 private:
  Builder& manage_erased(const void* key, std::shared_ptr<void> value);
  std::unique_ptr<Shell> shell_;
};

}  // namespace ostrel::shell
