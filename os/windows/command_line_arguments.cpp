// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shellapi.h>
// clang-format on

#include "os/os.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace morvane::os
