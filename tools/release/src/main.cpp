/*
 * Runs the release tool on the arguments after the program name.
 */
#include <iostream>

#include "release_tool.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return ostrel::release::run(args, std::cout, std::cerr);
}
