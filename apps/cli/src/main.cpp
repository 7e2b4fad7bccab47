// ostrel: the Ostrel VPN client without a window, for scripts, servers and support.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "ostrel/cli/command.hpp"

namespace ostrel::cli {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> r;
  return r;
}
}  // namespace

Registration::Registration(Command command) { registry().push_back(command); }

std::vector<Command> commands() {
  auto all = registry();
  std::sort(all.begin(), all.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
  return all;
}

int usage_error(std::string_view command, std::string_view message) {
  std::cerr << "ostrel " << command << ": " << message << "\nTry 'ostrel " << command << " --help'.\n";
  return kExitUsage;
}

}  // namespace ostrel::cli

namespace {

void print_help(std::ostream& out) {
  out << "ostrel: the Ostrel post-quantum VPN client, without a window\n\n"
         "Usage: ostrel COMMAND [ARGS...]\n"
         "       ostrel COMMAND --help\n\n"
         "Commands:\n";
  for (const auto& c : ostrel::cli::commands()) {
    std::string name(c.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 16), ' ');
    out << "  " << name << c.summary << "\n";
  }
}

}  // namespace

namespace {

// Standard output carries the commands' own results (JSON lines among them), so the
// libraries' log records go to standard error, and only when SPDLOG_LEVEL asks for them
// (e.g. SPDLOG_LEVEL=info): every outcome is already part of the commands' output.
void setup_logging() {
  for (const char* name : {"ostrel_desktop_lib", "ostrel_gateway"}) {
    if (!spdlog::get(name)) spdlog::stderr_color_mt(name);
  }
  spdlog::set_level(spdlog::level::off);
  spdlog::cfg::load_env_levels();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel::cli;
  setup_logging();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    print_help(std::cerr);
    return kExitUsage;
  }
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    print_help(std::cout);
    return kExitOk;
  }
  for (const auto& c : commands()) {
    if (c.name != args[0]) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (std::find_if(rest.begin(), rest.end(), [](const std::string& a) { return a == "-h" || a == "--help"; }) !=
        rest.end()) {
      std::cout << c.usage;
      return kExitOk;
    }
    return c.run(rest);
  }
  std::cerr << "ostrel: unknown command '" << args[0] << "'\n\n";
  print_help(std::cerr);
  return kExitUsage;
}
