#pragma once
// The command surface the page invokes through the shell: named commands with a JSON object
// of arguments, answered with JSON. A failed command answers its error text as one JSON
// string. Nothing here knows about GTK or WebKit; the shell hands commands in and carries
// answers and events back to the page on its own thread.

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::desktop {

// The application state the shell manages: the one VPN controller and the asynchronous
// runtime it runs on (defined with the controller).
class AppState;

struct CommandAnswer {
  bool ok = false;
  // The answer, or (when !ok) the error text as a JSON string. Ordered: records keep their
  // members in declaration order, which the page relies on.
  nlohmann::ordered_json value;
};
using AnswerFn = std::function<void(CommandAnswer)>;

struct LaunchDefaults;

// Creates the application state: starts the runtime's threads and creates the controller
// in its initial state; `launch` is what vpn_launch_defaults answers.
[[nodiscard]] std::unique_ptr<AppState, void (*)(AppState*)> make_app_state();
[[nodiscard]] std::unique_ptr<AppState, void (*)(AppState*)> make_app_state(const LaunchDefaults& launch);

// True for the names of the command table (vpn_status, vpn_connect, vpn_disconnect,
// vpn_set_toggles, vpn_select_profile, vpn_launch_defaults, update_gate, update_apply,
// update_feed_url).
[[nodiscard]] bool is_command(std::string_view name);

// Runs one command. Commands answered "at once" call `answer` before returning, on the
// calling thread; task commands (vpn_connect, vpn_disconnect, update_apply) return at once
// and call `answer` later from a runtime thread. Names outside the table are refused with
// an error answer.
void dispatch(AppState& state, std::string_view name, const nlohmann::json& args, AnswerFn answer);

// The status forwarder: calls emit with the current VpnState JSON once, then once per change
// of the controller's state (coalescing quick successions), from a runtime thread; it ends
// when emit returns false. Returns at once.
void start_status_forwarder(AppState& state, std::function<bool(const nlohmann::ordered_json&)> emit);

}  // namespace ostrel::desktop
