#include "os/windows/command_line.hpp"

namespace morvane::os {

void appendQuotedArgument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quotation mark must not be escaped by a trailing backslash run.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args) {
  // A file name holds no quotation mark, so quoting the program is always safe.
  std::wstring line = L"\"" + program + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    appendQuotedArgument(line, arg);
  }
  return line;
}

}  // namespace morvane::os
