/*
 * Tests the log filter syntax, the NO_COLOR rule and setup_logging. A filter is a comma-separated
 * list of name=level entries plus at most one bare level, which serves as the fallback. The
 * fixture gives setup_logging an ostream sink, logs a fixed set of lines through two named loggers
 * and the default logger, flushes every logger, and checks which lines got through. The colour
 * test instead hands setup_logging a temporary FILE and looks for terminal escape sequences.
 */
#include "ostrel/shell/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace ostrel::shell {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, ParsesNamedLevelsAndTheFallback) {
  // The named entry applies only to its own logger; every other name gets the bare level.
  auto f = parse_log_filter("ostrel_desktop_lib=info,warn");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->fallback, level_enum::warn);
  EXPECT_EQ(f->level_for("ostrel_desktop_lib"), level_enum::info);
  EXPECT_EQ(f->level_for("ostrel_shell"), level_enum::warn);

  // Spaces around items and around "=" are ignored, level names are case-insensitive, and off
  // silences a logger even at critical.
  auto g = parse_log_filter(" debug , ostrel_shell = TRACE,other=off ");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->fallback, level_enum::debug);
  EXPECT_EQ(g->level_for("ostrel_shell"), level_enum::trace);
  EXPECT_FALSE(g->enabled("other", level_enum::critical));

  auto only_named = parse_log_filter("ostrel_shell=error");
  ASSERT_TRUE(only_named);
  // With no bare level, the fallback is warn.
  EXPECT_EQ(only_named->fallback, level_enum::warn);
}

TEST(LogFilter, RejectsWhatItCannotParse) {
  // Rejected inputs: empty text or empty items, unknown level names, an empty name or one
  // containing a space, two bare levels, and two "=" in one item.
  for (const char* text : {"", ",", "info,", "loud", "ostrel_shell=loud", "=info", "a b=info",
                           "info,debug", "ostrel_shell=info=debug"}) {
    EXPECT_FALSE(parse_log_filter(text)) << text;
  }
}

TEST(ColorRule, OnlyANonEmptyNoColorTurnsColourOff) {
  EXPECT_TRUE(color_enabled(std::nullopt));
  // An empty NO_COLOR counts as unset, while any non-empty value, even "false", turns colour off.
  EXPECT_TRUE(color_enabled(std::string()));
  EXPECT_FALSE(color_enabled(std::string("1")));
  EXPECT_FALSE(color_enabled(std::string("false")));
}

// Logs through the configured output and returns what was written.
void log_lines(const LoggingOptions& options) {
  setup_logging(options);
  logger("ostrel_desktop_lib")->info("core info");
  logger("ostrel_desktop_lib")->debug("core debug");
  logger("ostrel_shell")->info("shell info");
  logger("ostrel_shell")->warn("shell warning");
  spdlog::info("default info");
  spdlog::error("default error");
  // Flushing every registered logger ensures the sink holds all the lines before the caller reads
  // it.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

class LoggingSetup : public ::testing::Test {
 protected:
  std::ostringstream out;
  std::string run(std::optional<std::string> filter) {
    // The stream is emptied first because the fixture keeps one stream across runs.
    out.str("");
    LoggingOptions o;
    o.filter = std::move(filter);
    o.sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    log_lines(o);
    return out.str();
  }
};

TEST_F(LoggingSetup, DefaultFilterShowsCoreInfoAndOthersFromWarnOn) {
  // Unset, unparsable and empty filters all fall back to the same default.
  for (const auto& filter :
       {std::optional<std::string>{}, std::optional<std::string>{"ostrel_shell=loud"},
        std::optional<std::string>{""}}) {
    SCOPED_TRACE(filter.value_or("<unset>"));
    std::string text = run(filter);
    EXPECT_NE(text.find("core info"), std::string::npos);
    EXPECT_EQ(text.find("core debug"), std::string::npos);
    EXPECT_EQ(text.find("shell info"), std::string::npos);
    EXPECT_NE(text.find("shell warning"), std::string::npos);
    EXPECT_EQ(text.find("default info"), std::string::npos);
    EXPECT_NE(text.find("default error"), std::string::npos);
  }
}

TEST_F(LoggingSetup, FilterFromTheEnvironmentReplacesTheDefault) {
  // error becomes the fallback, so core info is hidden while the named shell logger shows info.
  std::string text = run("ostrel_shell=info,error");
  EXPECT_EQ(text.find("core info"), std::string::npos);
  EXPECT_NE(text.find("shell info"), std::string::npos);
  EXPECT_EQ(text.find("default info"), std::string::npos);
  EXPECT_NE(text.find("default error"), std::string::npos);

  // A bare debug lowers every logger, including the default one.
  text = run("debug");
  EXPECT_NE(text.find("core debug"), std::string::npos);
  EXPECT_NE(text.find("default info"), std::string::npos);
}

std::string read_all(std::FILE* f) {
  std::fflush(f);
  // Writing leaves the file position at the end, so it is moved back to the start before reading
  // in 512-byte chunks.
  std::rewind(f);
  std::string text;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

TEST(LoggingColour, LinesAreColouredUnlessNoColorIsNonEmpty) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  for (const Case& c : {Case{std::nullopt, true}, Case{std::string(), true},
                        Case{std::string("1"), false}}) {
    SCOPED_TRACE(c.no_color.value_or("<unset>"));
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    LoggingOptions o;
    o.no_color = c.no_color;
    o.out = f;
    setup_logging(o);
    logger("ostrel_desktop_lib")->warn("coloured?");
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::string text = read_all(f);
    // Re-point logging away from the file before closing it.
    LoggingOptions back;
    back.sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(std::cerr);
    setup_logging(back);
    std::fclose(f);
    EXPECT_NE(text.find("coloured?"), std::string::npos);
    // Colour appears as ANSI escape sequences, which start with ESC followed by "[".
    EXPECT_EQ(text.find("\x1b[") != std::string::npos, c.coloured);
  }
}

}  // namespace
}  // namespace ostrel::shell
