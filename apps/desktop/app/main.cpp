/*
 * Answers -h/--help and --version itself, printing to standard output and exiting 0. Every other
 * command line goes unchanged to ostrel::desktop::run, which never returns.
 */
#include <cstdio>
#include <cstring>

#include "run.hpp"

namespace {

constexpr const char* kUsage = R"(ostrel-desktop: the Ostrel VPN client's window

Usage: ostrel-desktop [options]

Opens the Ostrel window: the connection screen, which connects to a self-hosted Ostrel
gateway with a post-quantum handshake, and the administration console.

Options:
  --gateway ADDR:PORT  fill the connection screen's gateway endpoint (an IP address or a
                       host name with its port) when no endpoint was saved before
  --pin KEY            fill the gateway identity pin: the gateway's ML-DSA key in hex or its
                       SHA-256 fingerprint (64 hex digits, optionally "sha256:...")
  --automation         allow a WebDriver session to drive the window (end-to-end tests)
  -h, --help           this text and exit
  --version            the version and exit

Logging: SPDLOG_LEVEL sets the filter (default ostrel_desktop_lib=info,warn); NO_COLOR turns
colour off.
)";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the window system is touched, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    // The first argument that matches either flag decides, so "--version -h" prints the version.
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("ostrel-desktop %s\n", OSTREL_VERSION);
      return 0;
    }
  }
  // run is [[noreturn]], so main needs no return statement. The whole argv is passed on, including
  // --gateway, --pin and --automation.
  ostrel::desktop::run(argc, argv);
}
