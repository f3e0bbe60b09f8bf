// Starting a process with CreateProcessW: an argument list quoted by the Windows rules,
// a working folder, and standard streams on the null device.
#include <memory>

#include "os/os.hpp"
#include "os/windows/command_line.hpp"
#include "os/windows/handle.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

// A process-thread attribute list, deleted on every way out.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Status startProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) {
  if (holdsNul(program) || holdsNul(workDir)) {
    return fail(makeError(errc::invalid_argument, "start " + program + ": NUL in a path"));
  }
  std::vector<std::wstring> wideArgs;
  wideArgs.reserve(args.size());
  for (const auto& arg : args) {
    if (holdsNul(arg)) {
      return fail(makeError(errc::invalid_argument, "start " + program + ": NUL in an argument"));
    }
    wideArgs.push_back(toWide(arg));
  }
  const std::wstring application = toWide(program);
  std::wstring line = commandLine(application, wideArgs);
  const std::wstring folder = toWide(workDir);

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inheritable, OPEN_EXISTING, 0, nullptr));
  if (null.get() == INVALID_HANDLE_VALUE) return fail(lastError("open", "NUL"));

  // Only the null device is handed down; no other inheritable handle of ours leaks into
  // a process that outlives us.
  AttributeList attributes(1);
  HANDLE inherited[] = {null.get()};
  if (!attributes.get() ||
      !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr)) {
    return fail(lastError("start", program));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = null.get();
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process)) {
    return fail(lastError("start", program));
  }
  // Not waited for: the child runs on its own after these are closed.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace morvane::os
