/*
 * Returns the shared library logger, reusing a registered one or creating a standard-output logger
 * on first call.
 */
#include "log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ostrel::vpn {

std::shared_ptr<spdlog::logger> log() {
  static constexpr const char* kName = "ostrel_desktop_lib";
  if (auto l = spdlog::get(kName)) return l;
  try {
    return spdlog::stdout_color_mt(kName);
  } catch (const spdlog::spdlog_ex&) {
    // Creation throws when the name is already registered, as after a concurrent first call, so
    // the registered logger is returned instead.
    return spdlog::get(kName);
  }
}

}  // namespace ostrel::vpn
