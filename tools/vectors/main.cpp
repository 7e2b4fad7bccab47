// ostrel-vectors: runs Wycheproof JSON files (or every .json below a folder) through the
// project's implementations and prints "N passed, N failed, N skipped" last. Exit status 1
// on any failure.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "family.hpp"
#include "ostrel/common/hex.hpp"

namespace ostrel::vectors {
namespace {

// A function-local static is constructed on first use, so Registrar objects in other files can
// insert into it during static initialization, whatever order those files initialize in.
std::map<std::string, Runner>& registry() {
  static std::map<std::string, Runner> r;
  return r;
}

void run_file(const std::filesystem::path& path, Counts& counts) {
  std::ifstream in(path);
  nlohmann::json doc;
  try {
    // A file that doesn't parse counts as one failure.
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    std::cout << path.string() << ": unreadable: " << e.what() << "\n";
    ++counts.failed;
    return;
  }
  // JSON without testGroups is ignored and adds to no count.
  if (!doc.is_object() || !doc.contains("testGroups")) return;  // not a vector file
  const std::string schema = doc.value("schema", "");
  Report report(path.filename().string(), counts);
  auto it = registry().find(schema);
  if (it == registry().end()) {
    long n = 0;
    // With no runner, every test in the file counts as skipped.
    for (const auto& g : doc["testGroups"]) n += static_cast<long>(g["tests"].size());
    std::cout << path.filename().string() << ": no runner for schema " << schema << ", " << n << " tests skipped\n";
    counts.skipped += n;
    return;
  }
  // The snapshot lets the per-file line print only this file's counts.
  const Counts before = counts;
  try {
    // A runner throws on malformed input, from at() or hex_member; the rest of the file is
    // abandoned and one failure is added, while tests already reported keep their counts.
    it->second(doc, report);
  } catch (const std::exception& e) {
    std::cout << path.filename().string() << ": malformed file: " << e.what() << "\n";
    ++counts.failed;
  }
  std::cout << path.filename().string() << ": " << counts.passed - before.passed << " passed, "
            << counts.failed - before.failed << " failed, " << counts.skipped - before.skipped << " skipped\n";
}

}  // namespace

void Report::fail(const nlohmann::json& test, const std::string& why) {
  ++counts_.failed;
  std::cout << file_ << ": tcId " << test.value("tcId", -1) << " FAILED: " << why << "\n";
}

void Report::outcome(const nlohmann::json& test, bool accepted, const std::string& detail) {
  const std::string result = test.value("result", "");
  // An "invalid" test that was accepted with detail "tag differs" fails as "expected invalid,
  // accepted: tag differs"; a missing or unknown result matches no branch and fails.
  if (result == "acceptable" || (result == "valid" && accepted) || (result == "invalid" && !accepted)) {
    pass();
  } else {
    fail(test, "expected " + result + (accepted ? ", accepted" : ", refused") + (detail.empty() ? "" : ": " + detail));
  }
}

// Registering the same schema twice keeps the later runner.
Registrar::Registrar(const char* schema, Runner runner) { registry()[schema] = runner; }

std::vector<std::uint8_t> hex_member(const nlohmann::json& obj, const char* name) {
  auto r = hex::decode(obj.at(name).get<std::string>());
  // Thrown as runtime_error so that run_file reports the file as malformed.
  if (!r.ok()) throw std::runtime_error(std::string("bad hex in ") + name + ": " + r.error());
  return std::move(r).value();
}

}  // namespace ostrel::vectors

int main(int argc, char** argv) {
  using namespace ostrel::vectors;
  if (argc < 2) {
    std::cerr << "usage: ostrel-vectors FILE_OR_FOLDER...\n";
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p = argv[i];
    if (std::filesystem::is_directory(p)) {
      // Not recursive: only .json files directly inside the folder are taken.
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
      }
    } else if (std::filesystem::exists(p)) {
      files.push_back(p);
    } else {
      std::cerr << "ostrel-vectors: " << p.string() << ": no such file or folder\n";
      return 2;
    }
  }
  // Sorted so that files run in the same order on every run, since directory order is unspecified.
  std::sort(files.begin(), files.end());
  Counts counts;
  for (const auto& f : files) run_file(f, counts);
  std::cout << counts.passed << " passed, " << counts.failed << " failed, " << counts.skipped << " skipped\n";
  // Skipped tests don't affect the exit status.
  return counts.failed == 0 ? 0 : 1;
}
