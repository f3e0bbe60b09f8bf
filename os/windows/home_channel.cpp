#include "os/home_channel.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "os/channel_frame.hpp"
#include "os/os.hpp"
#include "os/windows/handle.hpp"
#include "os/windows/wide.hpp"

namespace morvane::os {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto answerTimeout = std::chrono::seconds(2);
constexpr DWORD pipeMode =
    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;

struct LocalFreer {
  void operator()(void* p) const noexcept { LocalFree(p); }
};
template <class T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// The user this process runs as: its SID in binary and as text.
struct User {
  std::vector<BYTE> token;  // holds the TOKEN_USER, which holds the SID
  std::wstring sid;
  PSID binary() { return reinterpret_cast<TOKEN_USER*>(token.data())->User.Sid; }
};

Result<User> currentUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return fail(lastError("open", "process token"));
  }
  Handle token(raw);
  User user;
  DWORD size = 0;
  // Asked with no buffer it always fails; it is asked only for the size.
  (void)GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  user.token.resize(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.token.data(), size, &size)) {
    return fail(lastError("read", "process token"));
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user.binary(), &text)) return fail(lastError("read", "user SID"));
  LocalPtr<wchar_t> owned(text);
  user.sid = text;
  return user;
}

// The pipe names live in one machine-wide namespace: the user and the home, lower-cased as
// Windows compares paths, make the name. FNV-1a keeps it short; the access list and the
// owner check, not the name, keep other users out.
std::wstring pipeName(const std::string& root, const std::wstring& sid) {
  std::wstring home = toWide(absolutePath(root));
  if (!home.empty()) CharLowerBuffW(home.data(), static_cast<DWORD>(home.size()));
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : home) {
    hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211ull;
  }
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return L"\\\\.\\pipe\\morvane-launcher-" + sid + L"-" + hex;
}

Result<Handle> newEvent() {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return fail(lastError("create", "event"));
  return event;
}

Error tooSlow(const std::string& what) {
  return makeError(errc::not_responding, what + ": no answer in time");
}

bool hungUp(DWORD err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA;
}

// One overlapped read or write, waited for at most until `deadline`; 0 when the other
// side has hung up.
Result<size_t> transfer(HANDLE pipe, bool write, char* data, size_t size,
                        Clock::time_point deadline, const std::string& what) {
  auto event = newEvent();
  if (!event) return fail(event.error());
  OVERLAPPED io{};
  io.hEvent = event->get();
  const DWORD n = static_cast<DWORD>(std::min<size_t>(size, 1 << 16));
  const BOOL done =
      write ? WriteFile(pipe, data, n, nullptr, &io) : ReadFile(pipe, data, n, nullptr, &io);
  if (!done) {
    const DWORD err = GetLastError();
    if (hungUp(err)) return size_t{0};
    if (err != ERROR_IO_PENDING) return fail(windowsError(err, write ? "write" : "read", what));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (WaitForSingleObject(io.hEvent, static_cast<DWORD>(std::max<long long>(left, 0))) !=
        WAIT_OBJECT_0) {
      CancelIoEx(pipe, &io);
      DWORD ignored = 0;
      // Waits out the cancelled operation so `io` may go; it ends as cancelled, as asked.
      (void)GetOverlappedResult(pipe, &io, &ignored, TRUE);
      return fail(tooSlow(what));
    }
  }
  DWORD moved = 0;
  if (!GetOverlappedResult(pipe, &io, &moved, FALSE)) {
    const DWORD err = GetLastError();
    if (hungUp(err)) return size_t{0};
    return fail(windowsError(err, write ? "write" : "read", what));
  }
  return static_cast<size_t>(moved);
}

Result<size_t> readUpTo(HANDLE pipe, char* out, size_t size, Clock::time_point deadline,
                        const std::string& what) {
  size_t got = 0;
  while (got < size) {
    auto n = transfer(pipe, false, out + got, size - got, deadline, what);
    if (!n) return n;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status writeAll(HANDLE pipe, std::string data, Clock::time_point deadline,
                const std::string& what) {
  size_t at = 0;
  while (at < data.size()) {
    auto n = transfer(pipe, true, data.data() + at, data.size() - at, deadline, what);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(makeError(errc::not_responding, what + ": the other side hung up"));
    at += *n;
  }
  return {};
}

// One instance of the pipe, open to this user alone and owned by them, so that a sender
// can tell it from a pipe another user made under the same name.
Result<Handle> newInstance(const std::wstring& name, const std::wstring& sid, bool first,
                           const std::string& what) {
  const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr)) {
    return fail(lastError("listen", what));
  }
  LocalPtr<void> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, raw, FALSE};
  const DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  Handle pipe(CreateNamedPipeW(name.c_str(), open, pipeMode, PIPE_UNLIMITED_INSTANCES, 4096, 4096,
                               0, &attributes));
  if (!pipe.valid()) return fail(lastError("listen", what));
  return pipe;
}

bool ownedBy(HANDLE pipe, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &raw) != ERROR_SUCCESS) {
    return false;
  }
  LocalPtr<void> descriptor(raw);
  return owner != nullptr && EqualSid(owner, user);
}

}  // namespace

struct ChannelListener::Impl {
  std::wstring name;
  std::wstring sid;
  std::string shown;
  Handle pending;  // the instance the next sender connects to
};

struct ChannelPeer::Impl {
  Handle pipe;
  std::string shown;
};

ChannelListener::ChannelListener() = default;
ChannelListener::ChannelListener(ChannelListener&&) noexcept = default;
ChannelListener& ChannelListener::operator=(ChannelListener&&) noexcept = default;
ChannelListener::~ChannelListener() { close(); }

Result<ChannelListener> ChannelListener::listen(const std::string& root) {
  auto user = currentUser();
  if (!user) return fail(user.error());
  auto impl = std::make_unique<Impl>();
  impl->sid = user->sid;
  impl->name = pipeName(root, impl->sid);
  impl->shown = toUtf8(impl->name);
  // The first instance must be a new pipe: one that exists already is not ours to serve.
  auto first = newInstance(impl->name, impl->sid, true, impl->shown);
  if (!first) return fail(first.error());
  impl->pending = std::move(*first);
  ChannelListener listener;
  listener.impl_ = std::move(impl);
  return listener;
}

Result<ChannelPeer> ChannelListener::accept(std::stop_token stop) {
  auto stopped = newEvent();
  if (!stopped) return fail(stopped.error());
  std::stop_callback onStop(stop, [event = stopped->get()] { SetEvent(event); });
  for (;;) {
    if (stop.stop_requested()) return fail(makeError(errc::canceled, "channel closed"));
    if (!impl_->pending.valid()) {
      auto next = newInstance(impl_->name, impl_->sid, false, impl_->shown);
      if (!next) return fail(next.error());
      impl_->pending = std::move(*next);
    }
    HANDLE pipe = impl_->pending.get();
    auto event = newEvent();
    if (!event) return fail(event.error());
    OVERLAPPED io{};
    io.hEvent = event->get();
    bool connected = ConnectNamedPipe(pipe, &io) != 0;
    if (!connected) {
      const DWORD err = GetLastError();
      if (err == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (err == ERROR_NO_DATA) {
        // The sender came and went already.
        DisconnectNamedPipe(pipe);
        continue;
      } else if (err != ERROR_IO_PENDING) {
        return fail(windowsError(err, "accept", impl_->shown));
      }
    }
    if (!connected) {
      HANDLE waits[2] = {io.hEvent, stopped->get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
        DWORD ignored = 0;
        // Waits out the cancelled operation so `io` may go; it ends as cancelled, as asked.
        (void)GetOverlappedResult(pipe, &io, &ignored, TRUE);
        continue;  // the loop's first test reports the stop
      }
      DWORD ignored = 0;
      if (!GetOverlappedResult(pipe, &io, &ignored, FALSE)) {
        DisconnectNamedPipe(pipe);
        continue;
      }
    }
    auto peer = std::make_unique<ChannelPeer::Impl>();
    peer->pipe = std::move(impl_->pending);
    peer->shown = impl_->shown;
    // The next instance comes before this one goes, so the name never lapses while the
    // listener lives.
    auto next = newInstance(impl_->name, impl_->sid, false, impl_->shown);
    if (next) impl_->pending = std::move(*next);
    return ChannelPeer(std::move(peer));
  }
}

void ChannelListener::close() noexcept { impl_.reset(); }

ChannelPeer::ChannelPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChannelPeer::ChannelPeer(ChannelPeer&&) noexcept = default;
ChannelPeer& ChannelPeer::operator=(ChannelPeer&&) noexcept = default;
ChannelPeer::~ChannelPeer() = default;

Result<std::string> ChannelPeer::receive(size_t limit, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  HANDLE pipe = impl_->pipe.get();
  const std::string& shown = impl_->shown;
  return readFrame(
      [&](char* out, size_t size) { return readUpTo(pipe, out, size, deadline, shown); }, limit,
      shown);
}

Status ChannelPeer::answer(std::string_view text) {
  // Closing (not disconnecting) the instance leaves what was written readable for the
  // sender, which then reads the end of the pipe.
  auto written =
      writeAll(impl_->pipe.get(), std::string(text), Clock::now() + answerTimeout, impl_->shown);
  impl_->pipe.reset();
  return written;
}

Result<std::string> sendOverChannel(const std::string& root, std::string_view message,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto user = currentUser();
  if (!user) return fail(user.error());
  const std::wstring name = pipeName(root, user->sid);
  const std::string shown = toUtf8(name);
  Handle pipe;
  for (;;) {
    pipe = Handle(CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) break;
    const DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return fail(windowsError(err, "connect", shown));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Every instance is taken: the listener is as busy as one that does not answer.
    if (left <= 0) return fail(tooSlow(shown));
    // Only a pause before the next try: the CreateFileW above says how that went.
    (void)WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left));
  }
  // The link may carry the player's token: it goes only to a pipe of this user.
  if (!ownedBy(pipe.get(), user->binary())) {
    return fail(windowsError(ERROR_ACCESS_DENIED, "connect", shown + " (another user's)"));
  }
  auto sent = writeAll(pipe.get(), frameMessage(message), deadline, shown);
  if (!sent) return fail(sent.error());
  std::string answer(channelAnswerLimit, '\0');
  auto got = readUpTo(pipe.get(), answer.data(), answer.size(), deadline, shown);
  if (!got) return fail(got.error());
  answer.resize(*got);
  return answer;
}

}  // namespace morvane::os
