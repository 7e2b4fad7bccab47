#pragma once
// AppState: what the shell manages for the application, the asynchronous runtime and the
// one VPN controller. Command implementations reach both through it.

#include "ostrel/async/runtime.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/controller.hpp"

namespace ostrel::desktop {

class AppState {
 public:
  explicit AppState(vpn::ConnectionSettings settings = {}, std::size_t threads = 2)
      : runtime(threads), controller(settings) {}
  ~AppState() { runtime.shutdown(); }

  async::Runtime runtime;
  vpn::CoreController controller;
};

}  // namespace ostrel::desktop
