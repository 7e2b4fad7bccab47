#pragma once
// Logging set-up: records go to standard output through spdlog, filtered per logger name by
// an expression such as "ostrel_desktop_lib=info,warn" (named levels first, then the level of
// every other logger), read from SPDLOG_LEVEL.

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace ostrel::shell {

// Used when SPDLOG_LEVEL is absent or cannot be parsed.
inline constexpr std::string_view kDefaultLogFilter = "ostrel_desktop_lib=info,warn";
// The shell's own logger name.
inline constexpr std::string_view kShellLogger = "ostrel_shell";

struct LogFilter {
  spdlog::level::level_enum fallback = spdlog::level::warn;
  std::map<std::string, spdlog::level::level_enum, std::less<>> levels;

  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view logger) const;
  [[nodiscard]] bool enabled(std::string_view logger, spdlog::level::level_enum level) const;
};

// Parses a filter: comma-separated items, each "LEVEL" or "NAME=LEVEL", with the levels
// trace, debug, info, warn (warning), error (err), critical, off. nullopt when any item is
// malformed or names an unknown level, or when nothing is given.
[[nodiscard]] std::optional<LogFilter> parse_log_filter(std::string_view text);

struct LoggingOptions {
  std::optional<std::string> filter;    // the value of SPDLOG_LEVEL, if set
  std::optional<std::string> no_color;  // the value of NO_COLOR, if set
  // Where records go: `sink` when given, else the stream `out` (standard output by
  // default) with colour by the NO_COLOR rule.
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::FILE* out = stdout;
};

// Reads SPDLOG_LEVEL and NO_COLOR from the environment.
[[nodiscard]] LoggingOptions logging_options_from_env();

// True when colour is on: NO_COLOR absent or empty.
[[nodiscard]] bool color_enabled(const std::optional<std::string>& no_color);

// Installs the filter and the output for every logger, including those created later
// through `logger()`; replaces an earlier set-up. Never throws. Returns the filter in force.
LogFilter setup_logging(const LoggingOptions& options);

// The logger of that name, writing to the configured output with the filter's level.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view name);

}  // namespace ostrel::shell
