// The command surface: the command table, the VPN command functions, and the status
// forwarder.

#include <array>
#include <exception>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include "ostrel/desktop/app_state.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/launch.hpp"
#include "ostrel/desktop/updater/commands.hpp"
#include "ostrel/desktop/vpn_commands.hpp"

namespace ostrel::desktop {

namespace {

using nlohmann::json;

// A failed answer carries the message as a JSON string.
CommandAnswer failure(std::string text) { return {false, nlohmann::ordered_json(std::move(text))}; }

// The argument `key` of `command`, or the reason it is missing.
Result<const json*, std::string> argument(const json& args, std::string_view command, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
  }
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: missing required key " + std::string(key);
}

std::string invalid_args(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// Emits the current state, then each later state, and stops when no publisher is left or an emit
// after the first returns false.
asio::awaitable<void> forward(async::Subscription<vpn::VpnState> sub,
                              std::function<bool(const nlohmann::ordered_json&)> emit) {
  // The first emit may fail (the page not listening yet) without ending the forwarder.
  (void)emit(state_json(sub.current()));
  for (;;) {
    auto next = co_await sub.next();
    if (!next) co_return;  // no publisher left
    if (!emit(state_json(*next))) co_return;
  }
}

// The size must equal the number of names. dispatch tests the same names separately, so a new
// command must be added in both places.
constexpr std::array<std::string_view, 9> kCommands = {
    "vpn_status",          "vpn_connect", "vpn_disconnect", "vpn_set_toggles", "vpn_select_profile",
    "vpn_launch_defaults", "update_gate", "update_apply",   "update_feed_url"};

// args is taken by value so it lives in the coroutine frame while update_apply runs.
asio::awaitable<CommandAnswer> update_apply_task(AppState& state, json args) {
  const updater::CommandResult r = co_await updater::update_apply(state.runtime, std::move(args));
  co_return updater::to_answer(r);
}

}  // namespace

nlohmann::ordered_json state_json(const vpn::VpnState& state) { return vpn::to_json(state); }

CommandAnswer vpn_status(const vpn::CoreController& controller) { return {true, state_json(controller.status())}; }

CommandAnswer vpn_set_toggles(const vpn::CoreController& controller, const json& args) {
  auto arg = argument(args, "vpn_set_toggles", "toggles");
  if (!arg) return failure(arg.error());
  auto toggles = vpn::toggles_from_json(*arg.value());
  if (!toggles) return failure(invalid_args("vpn_set_toggles", "toggles", toggles.error()));
  controller.set_toggles(std::move(toggles).value());
  // Answers with the controller's status after the change, not just success.
  return vpn_status(controller);
}

CommandAnswer vpn_select_profile(const vpn::CoreController& controller, const json& args) {
  auto arg = argument(args, "vpn_select_profile", "profile");
  if (!arg) return failure(arg.error());
  auto profile = vpn::profile_from_json(*arg.value());
  if (!profile) return failure(invalid_args("vpn_select_profile", "profile", profile.error()));
  controller.select_profile(profile.value());
  return vpn_status(controller);
}

// Both parameters are taken by value because the coroutine can outlive the dispatch call that
// started it.
asio::awaitable<CommandAnswer> vpn_connect(vpn::CoreController controller, json args) {
  auto arg = argument(args, "vpn_connect", "request");
  if (!arg) co_return failure(arg.error());
  auto request = vpn::connect_request_from_json(*arg.value());
  if (!request) co_return failure(invalid_args("vpn_connect", "request", request.error()));
  auto state = co_await controller.connect(std::move(request).value());
  if (!state) co_return failure(state.error().to_string());
  co_return CommandAnswer{true, state_json(state.value())};
}

asio::awaitable<CommandAnswer> vpn_disconnect(vpn::CoreController controller) {
  // Awaited on its own line: g++ 12 mishandles co_await inside a braced initializer.
  const vpn::VpnState state = co_await controller.disconnect();
  co_return CommandAnswer{true, state_json(state)};
}

std::unique_ptr<AppState, void (*)(AppState*)> make_app_state() { return make_app_state(LaunchDefaults{}); }

std::unique_ptr<AppState, void (*)(AppState*)> make_app_state(const LaunchDefaults& launch) {
  // The deleter lambda captures nothing, so it converts to the plain function-pointer deleter
  // type.
  return {new AppState({}, 2, launch), [](AppState* s) { delete s; }};
}

bool is_command(std::string_view name) {
  for (auto c : kCommands) {
    if (c == name) return true;
  }
  return false;
}

void dispatch(AppState& state, std::string_view name, const nlohmann::json& args, AnswerFn answer) {
  // answer is captured by reference and moved into the completion handler. Each branch below uses
  // either answer or run_task, so answer is consumed once.
  auto run_task = [&](asio::awaitable<CommandAnswer> task) {
    // A strand of its own, for the same reason as every task of the runtime.
    asio::co_spawn(asio::make_strand(state.runtime.executor()), std::move(task),
                   [answer = std::move(answer)](std::exception_ptr e, CommandAnswer a) {
                     // If the task throws, a default answer arrives with the exception, and it is
                     // replaced by a generic failure.
                     if (e) a = failure("internal error while running the command");
                     answer(std::move(a));
                   });
  };
  // Synchronous commands answer at once on the caller's thread; the commands passed to run_task
  // answer later from the runtime's executor.
  if (name == "vpn_status") return answer(vpn_status(state.controller));
  if (name == "vpn_set_toggles") return answer(vpn_set_toggles(state.controller, args));
  if (name == "vpn_select_profile") return answer(vpn_select_profile(state.controller, args));
  if (name == "vpn_connect") return run_task(vpn_connect(state.controller, args));
  if (name == "vpn_disconnect") return run_task(vpn_disconnect(state.controller));
  if (name == "vpn_launch_defaults") return answer({true, launch_defaults_json(state.launch)});
  if (name == "update_gate") return answer(updater::to_answer(updater::update_gate(args)));
  if (name == "update_apply") return run_task(update_apply_task(state, args));
  if (name == "update_feed_url") return answer(updater::to_answer(updater::update_feed_url(args)));
  // An unknown name still gets an answer, so the caller is never left waiting.
  answer(failure("unknown command: " + std::string(name)));
}

void start_status_forwarder(AppState& state, std::function<bool(const nlohmann::ordered_json&)> emit) {
  // Subscribed before returning, so no write after this call can be missed.
  auto sub = state.controller.subscribe(async::Delivery::Latest);
  (void)async::spawn(state.runtime.executor(), forward(std::move(sub), std::move(emit)));
}

}  // namespace ostrel::desktop
