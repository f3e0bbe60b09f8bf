/*
 * Puts the C runtime in the Russian locale with code page 1251 while the object lives, then in
 * "C".
 */
#include <gtest/gtest.h>

#include <clocale>

#include "tests/support/russian_locale.hpp"

namespace morvane::test {

struct ScopedRussianLocale::Files {};

ScopedRussianLocale::ScopedRussianLocale() {
  EXPECT_NE(std::setlocale(LC_ALL, "Russian_Russia.1251"), nullptr);
}

ScopedRussianLocale::~ScopedRussianLocale() { std::setlocale(LC_ALL, "C"); }

}  // namespace morvane::test
