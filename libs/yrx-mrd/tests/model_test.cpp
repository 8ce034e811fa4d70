#include "yrx_mrd/model.hpp"

#include <gtest/gtest.h>

namespace yrx_mrd {
namespace {

TEST(MrdModel, FindsTablesByExactName) {
  MrdDatabase db;
  db.tables.push_back({"DYN_cyclist", 3});
  db.tables.push_back({"DYN_team", 1});
  ASSERT_NE(find_table(db, "DYN_team"), nullptr);
  EXPECT_EQ(find_table(db, "DYN_team")->row_count, 1u);
  EXPECT_EQ(find_table(db, "dyn_team"), nullptr);
}

}  // namespace
}  // namespace yrx_mrd
