// The parts of file handling that do not depend on the platform: ownership of an open
// file's handle, and whole-file writes built on it. Each platform's file.cpp opens,
// reads, writes and closes.
#include <utility>

#include "os/os.hpp"

namespace morvane::os {

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // A move has no way to report; who needs a close's error calls close() first.
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

// A destructor has no way to report; who needs a close's error calls close() first.
File::~File() { (void)close(); }

Status writeFile(const std::string& path, std::string_view data, int mode) {
  auto file = File::create(path, mode);
  if (!file) return fail(file.error());
  auto written = file->write(data);
  if (!written) return written;
  return file->close();
}

bool File::isOpen() const noexcept { return handle_ != -1; }

}  // namespace morvane::os
