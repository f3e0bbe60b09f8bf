// A child program for process tests. It writes what it was started with to the file named
// by MORVANE_RECORD_ARGS: its process ids, working folder, where its standard streams
// lead and every argument, each field ended by a NUL byte so that any text survives.
// The file appears whole (written beside it, then renamed). A name that ends in "/" is a
// folder, and each start writes a file of its own in it, named by its process id, for
// tests that count the starts. With MORVANE_RECORD_ARGS_LINGER_MS
// set it then stays alive that long, for tests that need a running process.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string linkTarget(const char* path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  return n < 0 ? std::string("-") : std::string(buffer, static_cast<size_t>(n));
}

void field(std::string& out, const std::string& value) {
  out += value;
  out += '\0';
}

}  // namespace

int main(int argc, char** argv) {
  const char* target = std::getenv("MORVANE_RECORD_ARGS");
  if (target == nullptr || *target == '\0') return 2;

  char cwd[4096];
  std::string record;
  field(record, std::to_string(::getpid()));
  field(record, std::to_string(::getppid()));
  field(record, std::to_string(::getsid(0)));
  field(record, ::getcwd(cwd, sizeof cwd) ? cwd : "-");
  field(record, linkTarget("/proc/self/fd/0"));
  field(record, linkTarget("/proc/self/fd/1"));
  field(record, linkTarget("/proc/self/fd/2"));
  field(record, std::to_string(argc));
  for (int i = 0; i < argc; ++i) field(record, argv[i]);

  std::string path = target;
  if (path.back() == '/') path += std::to_string(::getpid());
  const std::string partial = path + ".partial";
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 3;
  const bool written =
      ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  ::close(fd);
  if (!written || ::rename(partial.c_str(), path.c_str()) != 0) return 4;

  if (const char* linger = std::getenv("MORVANE_RECORD_ARGS_LINGER_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(linger, nullptr, 10)));
  }
  return 0;
}
