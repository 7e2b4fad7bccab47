#pragma once
// The subcommands of `ostrel`. Each lives in its own src/<name>_command.cpp and registers
// itself there with a static Registration, so adding one never touches another file:
//
//   namespace { const ostrel::cli::Registration reg{{"name", "one-line summary", kUsage, &run}}; }
//
// `ostrel --help` lists every registered command; `ostrel NAME --help` prints its usage.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::cli {

// Exit statuses shared by the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for `ostrel --help`
  std::string_view usage;    // the full text for `ostrel NAME --help`
  // Runs the command with the arguments after its name; returns the exit status.
  int (*run)(std::span<const std::string> args);
};

struct Registration {
  explicit Registration(Command command);
};

// Every registered command, sorted by name.
[[nodiscard]] std::vector<Command> commands();

// Prints "ostrel NAME: message" and a pointer to the help on standard error; returns
// kExitUsage for the caller to return.
int usage_error(std::string_view command, std::string_view message);

}  // namespace ostrel::cli
