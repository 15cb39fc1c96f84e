// A notebook database at the latest schema in a scratch folder for the index tests: the locked
// connection the index code takes, plain-SQL builders of tree rows, and the sqlite3 shell.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "notebook_db.hpp"

namespace quillstow::test {

// A 36-character id that sorts by `n` within `family` (one hex digit).
inline std::string test_id(char family, unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c0000000-0000-4000-8000-%012x", family, n);
  return buf;
}

class SearchDb : public NotebookDb {
 protected:
  // A node row by plain SQL; positions only need to differ among siblings.
  void node(const std::string& id, const std::string& kind, const std::optional<std::string>& parent,
            const std::string& name) {
    auto r = db().execute(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?1, 1000, 1000)",
        id, kind, parent, name);
    ASSERT_TRUE(r) << r.error().message;
  }

  // A canvas instance on a page (its blob row made on first use).
  void instance(const std::string& id, const std::string& page, const std::string& kind,
                const std::string& settings = "{}") {
    exec("INSERT OR IGNORE INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" +
         std::string(64, 'a') + "', 1, 1000, 1000)");
    auto r = db().execute(
        "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
        "schema_version, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 10, 10, ?5, 1, 1000, 1000)",
        id, page, kind, std::string(64, 'a'), settings);
    ASSERT_TRUE(r) << r.error().message;
  }
  void rich_text(const std::string& instance_id, const std::string& document) {
    auto r = db().execute(
        "INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) "
        "VALUES (?1, ?2, 1, 1000, 1000)",
        instance_id, document);
    ASSERT_TRUE(r) << r.error().message;
  }
  void dataset(const std::string& id, const std::string& instance_id) {
    auto r = db().execute(
        "INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) "
        "VALUES (?1, ?2, 'csv', 1, 1000, 1000)",
        id, instance_id);
    ASSERT_TRUE(r) << r.error().message;
  }
  void column(const std::string& id, const std::string& dataset_id, const std::string& key,
              const std::string& name, int position) {
    auto r = db().execute(
        "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1000, 1000)",
        id, dataset_id, key, name, position);
    ASSERT_TRUE(r) << r.error().message;
  }
  void row(const std::string& id, const std::string& dataset_id, int seq, const std::string& cells) {
    auto r = db().execute(
        "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 1000, 1000)",
        id, dataset_id, seq, cells);
    ASSERT_TRUE(r) << r.error().message;
  }
  void event(const std::string& id, const std::string& instance_id, const std::string& summary,
             const std::string& location, const std::string& description) {
    auto r = db().execute(
        "INSERT INTO calendar_events(id, instance_id, summary, location, description, start_utc, end_utc, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 1000, 1000)",
        id, instance_id, summary, location, description);
    ASSERT_TRUE(r) << r.error().message;
  }
  // A metadata entry as the store would leave a text value (folded) or another type (not).
  void meta(const std::string& id, const std::string& kind, const std::string& item, const std::string& key,
            const std::optional<std::string>& text, bool folded = true) {
    auto r = db().execute(
        "INSERT INTO item_meta(id, source_kind, source_id, key, value_text, value_folded, value_num, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, CASE WHEN ?6 THEN lower(?5) END, "
        "CASE WHEN ?6 THEN NULL ELSE 1.5 END, 1000, 1000)",
        id, kind, item, key, text, folded);
    ASSERT_TRUE(r) << r.error().message;
  }
};

}  // namespace quillstow::test
