// The driver of every harness. Built with afl-g++-fast it runs AFL++'s persistent loop over
// inputs in shared memory; otherwise it runs each file (or each file of each folder) named on
// its command line once: the smoke run of the test suite, and AFL++'s classic GCC mode.
#include "tests/fuzz/fuzz_main.hpp"

#include <unistd.h>  // read(), which the AFL++ test-case macros use

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

// AFL++'s classic GCC mode has no runtime for the persistent loop: scripts/fuzz then defines
// MORVANE_FUZZ_FILES and has afl-fuzz hand each input over as a file.
#if defined(__AFL_FUZZ_TESTCASE_LEN) && !defined(MORVANE_FUZZ_FILES)
#define MORVANE_FUZZ_PERSISTENT 1
__AFL_FUZZ_INIT();
#endif

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int runFiles(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
#ifdef MORVANE_FUZZ_PERSISTENT
  if (argc < 2) {
    __AFL_INIT();
    const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(10000)) {
      const auto length = static_cast<size_t>(__AFL_FUZZ_TESTCASE_LEN);
      morvane::fuzz::one(std::string_view(reinterpret_cast<const char*>(buffer), length));
    }
    return 0;
  }
#endif
  return runFiles(argc, argv);
}
