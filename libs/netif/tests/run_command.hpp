#pragma once
// Test support: runs a shell command (the standard network tools, to set up and inspect a
// private namespace) and returns what it printed on standard output and standard error.

#include <cstdio>
#include <string>

namespace ostrel::netif::test_support {

inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace ostrel::netif::test_support
