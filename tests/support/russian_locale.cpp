#include "tests/support/russian_locale.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace morvane::test {

// glibc's locales are compiled from their sources; the machine may have none installed, so
// the test compiles its own into a folder of its own.
struct ScopedRussianLocale::Files {
  TempDir folder;
};

ScopedRussianLocale::ScopedRussianLocale() : files_(std::make_unique<Files>()) {
  const auto made = runProgram(
      "/usr/bin/localedef", {"-i", "ru_RU", "-f", "UTF-8", files_->folder.file("ru_RU.UTF-8")}, {});
  EXPECT_EQ(made.exitCode, 0) << made.err;
  ::setenv("LOCPATH", files_->folder.path().c_str(), 1);
  EXPECT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr);
}

ScopedRussianLocale::~ScopedRussianLocale() {
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
}

}  // namespace morvane::test
