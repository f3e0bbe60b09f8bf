/*
 * Sets TZ for the object's lifetime, calling tzset after each change so that the C library takes
 * it up.
 */
#include "tests/support/time_zone.hpp"

#include <cstdlib>
#include <ctime>

namespace morvane::test {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  // No value is kept when TZ was unset, so the destructor can tell that from an empty TZ.
  if (const char* previous = std::getenv("TZ")) saved_ = previous;
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace morvane::test
