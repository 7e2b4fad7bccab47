#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/launch.hpp"
#include "ostrel/shell/config.hpp"
#include "ostrel/shell/logging.hpp"
#include "ostrel/shell/shell.hpp"

namespace ostrel::desktop {
namespace {

constexpr std::size_t kContextThreadStack = 8u << 20;
constexpr int kContextFailureStatus = 101;
constexpr int kUsageStatus = 2;
constexpr std::string_view kStatusEvent = "vpn://status";
constexpr std::string_view kCoreLogger = "ostrel_desktop_lib";

struct ContextJob {
  shell::ContextResult result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = shell::build_context(shell::embedded_config(), console_assets(), icon_assets());
  return nullptr;
}

// Builds the application context on its own thread with a large stack (decompressing and
// checking every asset), and waits for it.
shell::Context build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, build_context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::fflush(stderr);
    std::_Exit(kContextFailureStatus);
  }
  pthread_join(thread, nullptr);
  if (!job.result.context) {
    std::fprintf(stderr, "error while building the Ostrel application context: %s\n",
                 job.result.error.c_str());
    std::fflush(stderr);
    std::_Exit(kContextFailureStatus);
  }
  return std::move(*job.result.context);
}

[[noreturn]] void end_process(int status) {
  // Nothing is saved and nothing is shut down: a running connection ends with the process.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// --gateway and --pin, checked before any window opens: a bad value is reported on the
// terminal it was typed in rather than later in the window.
LaunchDefaults launch_defaults_or_exit(int argc, char** argv) {
  auto parsed = launch_defaults_from_args(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed) {
    std::fprintf(stderr, "ostrel-desktop: %s\n", parsed.error().c_str());
    std::fflush(stderr);
    std::_Exit(kUsageStatus);
  }
  return std::move(parsed).value();
}

}  // namespace

void run(int argc, char** argv) {
  const LaunchDefaults launch = launch_defaults_or_exit(argc, argv);
  shell::setup_logging(shell::logging_options_from_env());
  auto log = shell::logger(shell::kShellLogger);
  // Created here so the core library finds it and writes through the same output (and the
  // same colour rule) instead of making its own.
  (void)shell::logger(kCoreLogger);

  std::shared_ptr<AppState> state(make_app_state(launch));

  shell::Builder builder;
  builder.opener().dialogs().updater();
  builder.manage(state);
  builder.setup([](shell::AppHandle& app) {
    // The forwarder sends the current state once and then every change, until the page is
    // gone; the hook does not wait for it.
    const shell::AppHandle* handle = &app;
    start_status_forwarder(*app.state<AppState>(), [handle](const nlohmann::ordered_json& status) {
      return handle->emit(kStatusEvent, status);
    });
  });
  builder.invoke_handler([log](shell::AppHandle& app, shell::Invocation inv) {
    if (!is_command(inv.cmd)) {
      log->warn("refused unknown command '{}'", inv.cmd);
      inv.respond(false, "unknown command: " + inv.cmd);
      return;
    }
    log->debug("command {} (#{})", inv.cmd, inv.id);
    dispatch(*app.state<AppState>(), inv.cmd, inv.args,
             [respond = std::move(inv.respond)](CommandAnswer answer) {
               respond(answer.ok, std::move(answer.value));
             });
  });

  shell::Context context = build_context_or_exit();
  if (context.config.updater.development_key) {
    if (context.config.release_build) {
      log->error("THIS RELEASE BUILD CARRIES THE DEVELOPMENT UPDATE-SIGNING KEY: updates signed "
                 "with the development key would be installed. Set OSTREL_UPDATER_PUBKEY.");
    } else {
      log->debug("updater uses the development signing key");
    }
  }

  if (auto error = builder.run(std::move(context), shell::run_options(argc, argv))) {
    std::fprintf(stderr, "error while running Ostrel desktop application: %s\n", error->c_str());
    end_process(1);
  }
  end_process(0);
}

}  // namespace ostrel::desktop
