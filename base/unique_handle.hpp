// An operating system handle of one kind, closed on every way out of the scope that owns
// it. `Kind` says what the handle is and how it ends:
//
//   struct FdKind {
//     using Value = int;
//     static int invalid() { return -1; }
//     static bool valid(int fd) { return fd >= 0; }
//     static void close(int fd) { ::close(fd); }
//   };
//   using Fd = UniqueHandle<FdKind>;
//
// The owner may be moved, never copied. Closing is silent: a close whose result matters
// (a written file) is done by the caller on `release()`.
#pragma once

#include <utility>

namespace morvane {

template <class Kind>
class UniqueHandle {
 public:
  using Value = typename Kind::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  bool valid() const { return Kind::valid(value_); }
  explicit operator bool() const { return valid(); }
  Value get() const { return value_; }

  // Gives the handle up without closing it.
  Value release() { return std::exchange(value_, Kind::invalid()); }

  // Closes the handle held, if any, and takes `value` in its place.
  void reset(Value value = Kind::invalid()) {
    const Value old = std::exchange(value_, value);
    if (Kind::valid(old)) Kind::close(old);
  }

  // For an API that hands a new handle back through a pointer: closes the one held and
  // returns where the new one goes.
  Value* out() {
    reset();
    return &value_;
  }

 private:
  Value value_ = Kind::invalid();
};

}  // namespace morvane
