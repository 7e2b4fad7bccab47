#pragma once
// The library's logger, "ostrel_desktop_lib": the one the application's filter names. The
// application may register it first (with its own sinks and level); otherwise it is created
// on first use, writing to standard output.

#include <memory>

#include <spdlog/logger.h>

namespace ostrel::vpn {

[[nodiscard]] std::shared_ptr<spdlog::logger> log();

}  // namespace ostrel::vpn
