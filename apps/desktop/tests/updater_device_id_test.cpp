/*
 * Tests how the updater names this installation. device_id_for hashes a configuration directory
 * into "ostrel-" plus 16 hex digits; with no directory it falls back to a host name, then to a
 * fixed name. config_dir takes an absolute XDG_CONFIG_HOME, otherwise HOME/.config, and device_id
 * joins the two. ScopedEnv changes process environment variables for one test and restores them
 * when it is destroyed. this_install wraps a given id in the client state that describes this
 * build.
 */
#include "ostrel/desktop/updater/device_id.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/desktop/updater/gate.hpp"

namespace ostrel::updater {
namespace {

// Ids are compared exactly, so any change to the key, the rounds or the suffix byte in
// device_id_for fails here. The host argument plays no part once a directory is given.
TEST(DeviceId, HashesTheDirectoryText) {
  // Expected identifiers from an independent SipHash-1-3 implementation over the path's
  // UTF-8 bytes and 0xFF, under the 16-byte key "ostrel-device-id".
  struct Case {
    std::string dir;
    const char* id;
  };
  const std::vector<Case> cases = {
      {"/home/a/.config/x", "ostrel-297aee85f3a2a78d"},
      {"/home/a/.config/io.ostrel.app", "ostrel-e91f3d09c7d8972f"},
      {"/home/u200/.config/io.ostrel.app", "ostrel-0053cbcb436a95e6"},  // leading zeros kept
      // A byte that is not UTF-8 is hashed as U+FFFD.
      {"/home/\xff/.config/io.ostrel.app", "ostrel-b4eceb91eb09f738"},
      {"/home/\xef\xbf\xbd/.config/io.ostrel.app", "ostrel-b4eceb91eb09f738"},
  };
  for (const auto& c : cases) {
    const std::string id = device_id_for(c.dir, "ignored-host");
    EXPECT_EQ(id, c.id) << c.dir;
    // 23 is the 7 characters of "ostrel-" plus 16 hex digits. The third case checks that zero
    // padding keeps this width.
    EXPECT_EQ(id.size(), 23u);
  }
}

TEST(DeviceId, FallsBackToHostnameThenFixedName) {
  EXPECT_EQ(device_id_for(std::nullopt, "gw-lab"), "gw-lab");
  EXPECT_EQ(device_id_for(std::nullopt, ""), "");  // set but empty: taken unchanged
  // A host name that is not valid UTF-8 is dropped just like a null one, and both give the fixed
  // name.
  EXPECT_EQ(device_id_for(std::nullopt, "bad\xff"), "ostrel-desktop");
  EXPECT_EQ(device_id_for(std::nullopt, nullptr), "ostrel-desktop");
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // A missing variable is saved as nullopt so that the destructor can unset it rather than set
    // it to an empty value. Setting the same name twice pushes two entries.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restoring in reverse makes the first saved entry for a name, which holds its original value,
    // the last one written. That value therefore wins when a name was set more than once.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DeviceId, ConfigDirectoryFollowsXdgThenHome) {
  ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/x/cfg");
  env.set("HOME", "/home/a");
  EXPECT_EQ(config_dir(), "/x/cfg/io.ostrel.app");
  env.set("XDG_CONFIG_HOME", "/x/cfg/");
  EXPECT_EQ(config_dir(), "/x/cfg/io.ostrel.app");
  env.set("XDG_CONFIG_HOME", "relative/cfg");  // not absolute: ignored
  EXPECT_EQ(config_dir(), "/home/a/.config/io.ostrel.app");
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(config_dir(), "/home/a/.config/io.ostrel.app");
  // With XDG_CONFIG_HOME unset, the directory is /home/a/.config/io.ostrel.app. Its hash is the
  // second case in the first test, which shows that device_id hashes config_dir's result.
  EXPECT_EQ(device_id(), "ostrel-e91f3d09c7d8972f");
  env.set("HOME", "/home/u200");
  EXPECT_EQ(device_id(), "ostrel-0053cbcb436a95e6");
}

TEST(ThisInstall, DescribesThisBuild) {
  const update::ClientState c = this_install("ostrel-0123456789abcdef");
  EXPECT_EQ(c.version.to_string(), "0.1.0");
  EXPECT_EQ(c.device_id, "ostrel-0123456789abcdef");
  EXPECT_EQ(c.arch, update::Arch::X86_64);
  EXPECT_EQ(c.channel, update::Channel::Stable);
  EXPECT_EQ(c.platform, update::Platform::Linux);
}

}  // namespace
}  // namespace ostrel::updater
