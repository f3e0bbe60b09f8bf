// The driver of every harness in the plain build: it runs each file (or each file of each
// folder) named on its command line once. That is the smoke run of the test suite; the
// campaigns link the same harnesses to libFuzzer instead (libfuzzer_entry.cpp).
#include "tests/fuzz/fuzz_main.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::cerr << "usage: " << argv[0] << " FILE-OR-FOLDER...\n";
    return 2;
  }
  for (const auto& input : inputs) morvane::fuzz::one(readAll(input));
  std::cout << inputs.size() << " inputs, every property held\n";
  return 0;
}
