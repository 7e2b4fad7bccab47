#pragma once
// AppState: what the shell manages for the application, the asynchronous runtime, the one
// VPN controller and the connection screen's launch defaults. Command implementations reach
// them through it.

#include "ostrel/async/runtime.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/controller.hpp"
#include "ostrel/desktop/launch.hpp"

namespace ostrel::desktop {

class AppState {
 public:
  explicit AppState(vpn::ConnectionSettings settings = {}, std::size_t threads = 2, LaunchDefaults launch = {})
      : runtime(threads), controller(settings), launch(std::move(launch)) {}
  ~AppState() { runtime.shutdown(); }

  async::Runtime runtime;
  vpn::CoreController controller;
  // Fixed at start-up, read only by vpn_launch_defaults.
  const LaunchDefaults launch;
};

}  // namespace ostrel::desktop
