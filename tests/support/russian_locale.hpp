// The C library's locale switched to a Russian one for one test, as a Russian player's
// desktop sets it (it writes decimal commas), and put back to "C" afterwards.
#pragma once

#include <memory>

namespace morvane::test {

class ScopedRussianLocale {
 public:
  // Fails the test when no Russian locale can be had.
  ScopedRussianLocale();
  ScopedRussianLocale(const ScopedRussianLocale&) = delete;
  ScopedRussianLocale& operator=(const ScopedRussianLocale&) = delete;
  ~ScopedRussianLocale();

 private:
  struct Files;
  std::unique_ptr<Files> files_;  // what the locale is made from, where it must be made
};

}  // namespace morvane::test
