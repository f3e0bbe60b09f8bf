// One table-driven check for a message catalogue: each row an entry built with its
// parameters, the id it must carry and its text word for word; and a row for every entry.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <system_error>

#include "base/error.hpp"

namespace morvane::test {

struct CatalogueRow {
  Message got;
  std::error_code id;
  std::string text;
};

inline void expectCatalogue(std::span<const CatalogueRow> rows,
                            const std::error_category& category) {
  std::set<int> seen;
  for (const auto& row : rows) {
    EXPECT_EQ(row.got.text, row.text) << "got: " << row.got.text;
    EXPECT_EQ(row.got.id, row.id) << row.text;
    EXPECT_EQ(&row.got.id.category(), &category) << row.text;
    seen.insert(row.got.id.value());
  }
  // A text added to the catalogue without a row fails here.
  for (int id = 1; category.message(id) != "unknown"; ++id) {
    EXPECT_TRUE(seen.contains(id)) << category.message(id) << " has no row";
  }
}

}  // namespace morvane::test
