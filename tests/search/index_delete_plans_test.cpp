// Every statement that deletes or updates rows of the search index, the tables or the item tags is
// found through an index: a notebook holds millions of index rows and cells, so a statement that
// scans one of these tables costs a single deletion hundreds of milliseconds. The statements are
// the ones the write paths actually run (recorded while they run); SQLite's own planner judges each.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "backfill/search_db.hpp"
#include "datasets/dataset_edits.hpp"
#include "search/canvas_statements.hpp"
#include "search/index_write.hpp"
#include "search/item_rows.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::search::index {
namespace {

using test::test_id;

// The tables that grow with the notebook.
const std::regex kLargeTableScan(
    R"(^SCAN (search_index|dataset_rows|dataset_columns|datasets|item_tags|item_meta|nodes|canvas_instances)\b)");
// The source index used by the kind alone reads every row of that kind (all the cells of every
// table in the notebook).
const std::regex kKindOnly(R"(search_index_source\w*_idx \(source_kind=\?\))");
const std::regex kWrites(
    R"(^(DELETE FROM|UPDATE( OR \w+)?) (search_index|dataset_\w+|datasets|item_tags|item_meta)\b)");

class IndexDeletePlans : public test::SearchDb {
 protected:
  // The plan lines of `sql`, as EXPLAIN QUERY PLAN prints them.
  std::vector<std::string> plan(const std::string& sql) {
    std::vector<std::string> lines;
    auto stmt = db().prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return lines;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << sql;
      if (!row || !*row) break;
      lines.push_back(stmt->column<std::string>(3));
    }
    return lines;
  }
};

TEST_F(IndexDeletePlans, EveryDeletionAndUpdateOfIndexTableAndTagRowsUsesAnIndex) {
  const std::string nb = test_id('a', 1), page = test_id('b', 1), inst = test_id('c', 1),
                    ds = test_id('d', 1);
  const std::string row1 = test_id('e', 1), row2 = test_id('e', 2);
  node(nb, "notebook", std::nullopt, "Notebook");
  node(page, "page", nb, "Page");
  instance(inst, page, "spreadsheet");
  dataset(ds, inst);
  column(test_id('f', 1), ds, "c1", "Price", 0);
  column(test_id('f', 2), ds, "c2", "Name", 1);
  row(row1, ds, 0, R"({"c1":"12","c2":"apple"})");
  row(row2, ds, 1, R"({"c1":"13","c2":"pear"})");
  ASSERT_TRUE(insert_rows(db(), std::vector{
                                    IndexRow{"node", page, nb, "name", "Page"},
                                    IndexRow{"dataset_column", ds + "#c1", page, "name", "Price"},
                                    IndexRow{"dataset_cell", ds + "#" + row1 + "#c1", page, "cell", "12"},
                                    IndexRow{"tag", "dataset_row:" + row1, page, "tag", "fruit"},
                                    IndexRow{"meta", "dataset_row:" + row1 + "#k", page, "meta", "v"},
                                }));

  log_statements();
  const std::vector<std::string> ids{page}, scopes{page};
  const std::vector<std::string> keys{"node:" + page};
  ASSERT_TRUE(set_scope_for_ids(db(), ids, nb));
  ASSERT_TRUE(rescope_tags_and_meta(db(), keys, nb));
  ASSERT_TRUE(replace_rows(db(), "node", page, std::vector{IndexRow{"node", page, nb, "name", "Renamed"}}));
  ASSERT_TRUE(delete_source(db(), "canvas", inst));
  ASSERT_TRUE(delete_prefix_range(db(), "meta", "dataset_row:" + row1 + "#"));
  ASSERT_TRUE(delete_dataset_row_cells(db(), ds, row1));
  ASSERT_TRUE(delete_dataset_column(db(), ds, "c1"));
  ASSERT_TRUE(delete_table_rows(db(), ds));
  ASSERT_TRUE(delete_by_scope(db(), "node", ids, scopes));
  ASSERT_TRUE(delete_sources_or_scopes(db(), "node", ids, scopes));
  ASSERT_TRUE(delete_tag_and_meta_rows(db(), std::vector<std::string>{"node:" + page, "instance:" + inst}));
  ASSERT_TRUE(localdb::rename_column(db(), ds, "c2", "Fruit"));
  ASSERT_TRUE(localdb::move_column(db(), ds, "c2", 0));
  ASSERT_TRUE(localdb::set_cell(db(), row2, "c2", json::Value(std::string("plum"))));
  ASSERT_TRUE(localdb::delete_column(db(), ds, "c2"));
  ASSERT_TRUE(localdb::delete_row(db(), row1));
  ASSERT_TRUE(tags::purge_items(db(), std::vector<tags::ItemRef>{{"dataset_row", row2}, {"node", page}}));

  std::set<std::string> writes;
  for (const std::string& sql : statements())
    if (std::regex_search(sql, kWrites)) writes.insert(sql);
  // Each family of writes ran, so a path that stops running its statement is noticed here.
  for (const char* expected :
       {"UPDATE search_index", "DELETE FROM search_index", "UPDATE dataset_rows", "UPDATE dataset_columns",
        "DELETE FROM dataset_rows", "DELETE FROM dataset_columns", "DELETE FROM item_tags",
        "DELETE FROM item_meta"}) {
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [&](const std::string& s) {
      return s.rfind(expected, 0) == 0;
    })) << expected;
  }
  for (const std::string& sql : writes) {
    for (const std::string& line : plan(sql)) {
      EXPECT_FALSE(std::regex_search(line, kLargeTableScan)) << sql << "\n  plan: " << line;
      EXPECT_FALSE(std::regex_search(line, kKindOnly)) << sql << "\n  plan: " << line;
    }
  }
}

}  // namespace
}  // namespace quillstow::search::index
