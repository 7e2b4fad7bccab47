#pragma once
// The VPN commands of the command surface as plain functions: JSON arguments in, a
// CommandAnswer out. Arguments that cannot be decoded fail the command with the decoder's
// message before the controller is called.
//
//   vpn_status                             -> VpnState
//   vpn_set_toggles    {toggles: Toggles}  -> VpnState
//   vpn_select_profile {profile: Profile}  -> VpnState
//   vpn_connect        {request: ConnectRequest} -> VpnState, or the error text   (task)
//   vpn_disconnect                          -> VpnState                          (task)
//   vpn_launch_defaults                     -> {gateway, gateway_id}: the endpoint and pin
//                                              the app was started with (see launch.hpp)

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/controller.hpp"

namespace ostrel::desktop {

[[nodiscard]] CommandAnswer vpn_status(const vpn::CoreController& controller);
[[nodiscard]] CommandAnswer vpn_set_toggles(const vpn::CoreController& controller, const nlohmann::json& args);
[[nodiscard]] CommandAnswer vpn_select_profile(const vpn::CoreController& controller, const nlohmann::json& args);
[[nodiscard]] asio::awaitable<CommandAnswer> vpn_connect(vpn::CoreController controller, nlohmann::json args);
[[nodiscard]] asio::awaitable<CommandAnswer> vpn_disconnect(vpn::CoreController controller);

// The record as a command answer or event payload.
[[nodiscard]] nlohmann::ordered_json state_json(const vpn::VpnState& state);

}  // namespace ostrel::desktop
