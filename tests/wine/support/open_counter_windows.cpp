#include "tests/support/open_counter.hpp"

namespace morvane::test {

// Directory change notices report writes and renames, never an open or a read.
const bool OpenCounter::available = false;
const char* const OpenCounter::why =
    "Windows reports no opens of a file; which files were read is checked on Linux";

OpenCounter::OpenCounter(const std::string&) {}

OpenCounter::~OpenCounter() = default;

std::map<std::string, int> OpenCounter::take() { return {}; }

}  // namespace morvane::test
