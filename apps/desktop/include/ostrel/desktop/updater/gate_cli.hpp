#pragma once
// `ostrel update-gate`: runs the update gate over a manifest file from the command line, the
// way the desktop application would, so operators can check a manifest before publishing it.

#include <ostream>
#include <string>
#include <vector>

namespace ostrel::updater {

// One line of usage for the subcommand list.
inline constexpr const char* kUpdateGateUsage =
    "update-gate [--pinned-key HEX] [--device-id ID] [--version V] [--channel stable|beta|canary] MANIFEST_FILE";

// `args` are the subcommand's arguments (after "update-gate"); MANIFEST_FILE "-" reads
// standard input. Prints the gate outcome as one JSON object on `out`. Without options it
// uses what the application uses: the built-in key, this installation's identifier, the
// build's version and the stable channel. Returns 0 when the signature was accepted, 1 when
// the manifest was rejected, 2 for a bad command line or an unreadable file.
[[nodiscard]] int run_update_gate_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrel::updater
