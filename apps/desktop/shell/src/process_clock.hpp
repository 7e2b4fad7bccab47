#pragma once
// Milliseconds since this process started (from the kernel's start time of the process, so
// the time spent loading libraries before main counts too).
#include <cstdint>

namespace ostrel::shell {
[[nodiscard]] std::int64_t ms_since_process_start();
}
