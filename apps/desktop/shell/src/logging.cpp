/*
 * Sets up spdlog for the shell from a filter text in the form "level,name=level" and hands out
 * named loggers that share one sink. setup_logging parses the filter, falling back to
 * kDefaultLogFilter, stores the sink and filter in a mutex-guarded process-wide State, points
 * every registered logger at the sink, gives per-name levels to the spdlog registry and replaces
 * the default logger. logger() reuses a registered logger or creates one on the stored sink; one
 * made before setup_logging gets its own stdout colour sink until setup reassigns it.
 */
#include "ostrel/shell/logging.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ostrel::shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only the input is lowercased, ASCII letters only, so "WARN" and "Warning" both give warn;
// "error" and "err" both give err.
std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
  using L = spdlog::level::level_enum;
  static constexpr std::pair<std::string_view, L> kNames[] = {
      {"trace", L::trace}, {"debug", L::debug},    {"info", L::info},
      {"warn", L::warn},   {"warning", L::warn},   {"error", L::err},
      {"err", L::err},     {"critical", L::critical}, {"off", L::off},
  };
  for (const auto& [text, level] : kNames) {
    if (name.size() == text.size()) {
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != text[i]) same = false;
      }
      if (same) return level;
    }
  }
  return std::nullopt;
}

// Names may hold only ASCII letters, digits and "_-.:", so "=" , "," and blanks never appear in
// them.
bool valid_logger_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The sink and filter last installed by setup_logging; the mutex guards both because logger()
// reads the sink from any thread.
struct State {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::sink> sink;
  LogFilter filter;
};

// A function-local static is built on first use, whatever the order of static initialisation.
State& state() {
  static State s;
  return s;
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view logger) const {
  auto it = levels.find(logger);
  return it == levels.end() ? fallback : it->second;
}

// A threshold of off disables the logger; otherwise a message passes at or above it, so with warn
// an err message passes and an info one is dropped.
bool LogFilter::enabled(std::string_view logger, spdlog::level::level_enum level) const {
  auto threshold = level_for(logger);
  return threshold != spdlog::level::off && level >= threshold;
}

// Items are split at commas; a bare level sets the fallback, at most once, and name=level sets one
// logger, a later entry for the same name overwriting an earlier one. Any empty item, unknown
// level or bad name rejects the whole text: "", "info,,net=debug" and "info,warn" all give
// nullopt, while " warn , net = debug " gives fallback warn and net at debug.
std::optional<LogFilter> parse_log_filter(std::string_view text) {
  LogFilter filter;
  bool any = false;
  bool fallback_set = false;
  while (true) {
    auto comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    if (item.empty()) return std::nullopt;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level || fallback_set) return std::nullopt;
      filter.fallback = *level;
      fallback_set = true;
    } else {
      std::string_view name = trim(item.substr(0, eq));
      auto level = parse_level(trim(item.substr(eq + 1)));
      if (!level || !valid_logger_name(name)) return std::nullopt;
      filter.levels[std::string(name)] = *level;
    }
    any = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  return filter;
}

LoggingOptions logging_options_from_env() {
  LoggingOptions o;
  if (const char* f = std::getenv("SPDLOG_LEVEL")) o.filter = f;
  // The variable's value is kept even when empty, because color_enabled treats an empty NO_COLOR
  // as absent.
  if (const char* n = std::getenv("NO_COLOR")) o.no_color = n;
  return o;
}

bool color_enabled(const std::optional<std::string>& no_color) {
  return !no_color || no_color->empty();
}

LogFilter setup_logging(const LoggingOptions& options) {
  std::optional<LogFilter> parsed;
  if (options.filter) parsed = parse_log_filter(*options.filter);
  // An unparseable filter is replaced by the default without notice; the dereference requires
  // kDefaultLogFilter itself to parse.
  LogFilter filter = parsed ? *parsed : *parse_log_filter(kDefaultLogFilter);

  try {
    std::shared_ptr<spdlog::sinks::sink> sink = options.sink;
    if (!sink) {
      // Colour is either on or off: a NO_COLOR-less run is coloured even into a pipe.
      sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
          options.out ? options.out : stdout,
          color_enabled(options.no_color) ? spdlog::color_mode::always
                                          : spdlog::color_mode::never);
    }
    std::lock_guard lock(state().mutex);
    state().sink = sink;
    state().filter = filter;

    // Loggers that exist already (and those created later through the registry) take
    // their level from the filter.
    spdlog::details::registry::log_levels levels;
    for (const auto& [name, level] : filter.levels) levels[name] = level;
    auto fallback = filter.fallback;
    // Every registered logger gets its sinks replaced, so loggers created before this call write
    // to the new sink.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
      l->sinks().assign({sink});
    });
    // Registered names found in the map get their own level; all other loggers, including later
    // ones, get the fallback.
    spdlog::details::registry::instance().set_levels(std::move(levels), &fallback);

    // The default logger has an empty name and the fallback level.
    auto def = std::make_shared<spdlog::logger>("", sink);
    def->set_level(filter.fallback);
    spdlog::set_default_logger(def);
  } catch (const std::exception&) {
    // Logging is a convenience: a failure to set it up never stops the application.
  }
  return filter;
}

std::shared_ptr<spdlog::logger> logger(std::string_view name) {
  std::string key(name);
  if (auto existing = spdlog::get(key)) return existing;
  std::shared_ptr<spdlog::sinks::sink> sink;
  {
    std::lock_guard lock(state().mutex);
    sink = state().sink;
  }
  // Before setup_logging has run there is no stored sink, so the logger gets a stdout colour sink
  // of its own.
  if (!sink) sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
  auto made = std::make_shared<spdlog::logger>(key, sink);
  // If another thread registered the same name after the lookup above, registration throws and
  // that thread's logger is returned; if it still can't be found, the unregistered one is used.
  try {
    spdlog::initialize_logger(made);  // registers it and applies the filter's level
  } catch (const spdlog::spdlog_ex&) {
    // Created by another thread meanwhile.
    if (auto existing = spdlog::get(key)) return existing;
  }
  return made;
}

}  // namespace ostrel::shell
