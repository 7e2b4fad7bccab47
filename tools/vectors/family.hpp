#pragma once
// A vector family reads one Wycheproof JSON file of its schema and checks every test.
// Families register themselves by schema name, so adding a family is adding one file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::vectors {

struct Counts {
  long passed = 0;
  long failed = 0;
  long skipped = 0;
};

// Reporting for one file: a failure names the test by its tcId.
class Report {
 public:
  Report(std::string file, Counts& counts) : file_(std::move(file)), counts_(counts) {}
  void pass() { ++counts_.passed; }
  void skip() { ++counts_.skipped; }
  void fail(const nlohmann::json& test, const std::string& why);
  // Records a test whose outcome is `accepted` (the implementation took the input and, for
  // valid tests, reproduced the expected output). `result` is the test's "result" member:
  // "valid" must be accepted, "invalid" refused, "acceptable" may go either way.
  void outcome(const nlohmann::json& test, bool accepted, const std::string& detail = "");

 private:
  std::string file_;
  Counts& counts_;
};

using Runner = void (*)(const nlohmann::json& document, Report& report);

struct Registrar {
  Registrar(const char* schema, Runner runner);
};

// Hex member of a test as bytes.
[[nodiscard]] std::vector<std::uint8_t> hex_member(const nlohmann::json& obj, const char* name);

}  // namespace ostrel::vectors
