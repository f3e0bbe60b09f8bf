// The parts of an open file that do not depend on the platform: ownership of the handle.
// Each platform's file.cpp opens, reads, writes and closes it.
#include <utility>

#include "os/os.hpp"

namespace morvane::os {

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

bool File::isOpen() const noexcept { return handle_ != -1; }

}  // namespace morvane::os
