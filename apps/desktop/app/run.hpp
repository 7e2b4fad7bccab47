#pragma once
// The desktop application's entry: sets up logging, the controller, the shell with its
// facilities, and runs the window until it is closed. Does not return.

namespace ostrel::shell {
class AssetTable;
}

namespace ostrel::desktop {

// The console and the window icon, embedded at build time (generated sources).
const shell::AssetTable& console_assets();
const shell::AssetTable& icon_assets();

[[noreturn]] void run(int argc, char** argv);

}  // namespace ostrel::desktop
