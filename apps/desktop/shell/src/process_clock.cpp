#include "process_clock.hpp"

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ostrel::shell {

std::int64_t ms_since_process_start() {
  // Field 22 of /proc/self/stat: start time in clock ticks after boot. The command name
  // (field 2) may hold blanks, so count fields after its closing parenthesis.
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  std::int64_t now_ms = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  std::int64_t start_ms = static_cast<std::int64_t>(start_ticks) * 1000 / ticks;
  return now_ms - start_ms;
}

}  // namespace ostrel::shell
