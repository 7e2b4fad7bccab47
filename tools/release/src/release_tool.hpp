#pragma once
// ostrel-release: the release signer's tool. It makes the ML-DSA-87 release key, signs
// manifest bodies into envelopes and checks envelopes the way installations do.

#include <ostream>
#include <string>
#include <vector>

namespace ostrel::release {

// Exit codes: 0 success, 1 refusal or failed operation, 2 bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name). Results go to `out`, diagnostics to
// `err`. The seed never reaches either stream.
[[nodiscard]] int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ostrel::release
