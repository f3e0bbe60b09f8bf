// A Windows child program for the process tests and the end-to-end run: writes what it
// was started with to the file named by MORVANE_RECORD_ARGS: its working folder, what
// its three standard handles are ("null" for a character device that is no console,
// "console", "file", "pipe", "none") and its arguments as CommandLineToArgvW splits its
// command line, each field in UTF-8 ended by a NUL byte. The file appears whole (written
// beside it, then renamed). With MORVANE_RECORD_ARGS_LINGER_MS set it then stays alive
// that long; with MORVANE_RECORD_ARGS_UNTIL set, until that file exists (two minutes at
// most, so a test that failed leaves nothing running): for tests that need a running
// process and say themselves when it may end. A name that ends in "\\" is a folder, and
// each start writes a file of its own in it, named by its process id.

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shellapi.h>
// clang-format on

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string out(static_cast<size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length == 0 || length >= 32768 ? std::wstring() : std::wstring(buffer, length);
}

const char* kindOf(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return "console";
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "null";
    case FILE_TYPE_DISK:
      return "file";
    case FILE_TYPE_PIPE:
      return "pipe";
    default:
      return "unknown";
  }
}

void field(std::string& out, const std::string& value) {
  out += value;
  out += '\0';
}

}  // namespace

int main() {
  std::wstring target = env(L"MORVANE_RECORD_ARGS");
  if (target.empty()) return 2;
  if (target.back() == L'\\') target += std::to_wstring(GetCurrentProcessId());

  std::string record;
  wchar_t cwd[32768];
  field(record, GetCurrentDirectoryW(32768, cwd) ? utf8(cwd) : std::string("-"));
  field(record, kindOf(STD_INPUT_HANDLE));
  field(record, kindOf(STD_OUTPUT_HANDLE));
  field(record, kindOf(STD_ERROR_HANDLE));
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; argv && i < count; ++i) field(record, utf8(argv[i]));
  LocalFree(argv);

  const std::wstring partial = target + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;

  const std::wstring linger = env(L"MORVANE_RECORD_ARGS_LINGER_MS");
  if (!linger.empty()) Sleep(static_cast<DWORD>(std::wcstoul(linger.c_str(), nullptr, 10)));
  const std::wstring until = env(L"MORVANE_RECORD_ARGS_UNTIL");
  for (int waited = 0; !until.empty() && waited < 120000; waited += 20) {
    if (GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  return 0;
}
