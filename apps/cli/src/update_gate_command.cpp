// `ostrel update-gate`: the update gate of the desktop application over a manifest file, for
// operators checking a signed manifest before publishing it.

#include <iostream>

#include "ostrel/cli/command.hpp"
#include "ostrel/desktop/updater/gate_cli.hpp"

namespace ostrel::cli {
namespace {

// main prints this text for --help. The options themselves are parsed by run_update_gate_cli, not
// here.
constexpr std::string_view kUsage = R"(Usage: ostrel update-gate [options] MANIFEST_FILE

Runs the update gate over the signed manifest in MANIFEST_FILE ("-" for standard input)
and prints its verdict as one JSON object: signature_ok, status, target, artifact_url,
artifact_sha512, may_install, mandatory, message. Without options it decides exactly as
the desktop application does.

Options:
  --pinned-key HEX             the release key's ML-DSA-87 verifying key in hexadecimal
                               (default: the key built into this program)
  --device-id ID               installation identifier for the staged rollout (default:
                               this installation's)
  --version V                  version of the installation (default: this build's)
  --channel stable|beta|canary release channel of the installation (default: stable)

Exit status: 0 when the signature was accepted, 1 when the manifest was rejected, 2 for a
bad command line or an unreadable file.
)";

// Copies the arguments into a vector and leaves all parsing, output and exit statuses to
// run_update_gate_cli, which writes to standard output and standard error.
int run(std::span<const std::string> args) {
  return updater::run_update_gate_cli({args.begin(), args.end()}, std::cout, std::cerr);
}

// Registered at static initialisation, like every command.
const Registration reg{{"update-gate", "check a signed update manifest as the desktop application would", kUsage, &run}};

}  // namespace
}  // namespace ostrel::cli
