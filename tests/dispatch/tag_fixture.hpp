// What the tag body tests share: an open notebook with a page, a picture, and a table of rows to
// tag; statements on the open connection; the sqlite3 shell as the judge; the tag events caught.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/tag_dispatch.hpp"
#include "dispatch_fixture.hpp"

namespace quillstow::test {

// The starts of the tag bodies' event lines, refused and done.
inline const std::string kTagFailed = "quillstow.tag_mutation_failed ";
inline const std::string kTagDone = "quillstow.tag_mutation ";

// A 36-character id that sorts by `n` within `family` (one hex digit).
inline std::string item_id(char family, unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c0000000-0000-4000-8000-%012x", family, n);
  return buf;
}

// The error text of a reply, or "ok".
template <class T>
std::string text_of(const std::expected<T, std::string>& reply) {
  return reply ? "ok" : reply.error();
}

class TagNotebook : public OpenNotebookTest {
 protected:
  // Opens a copy of the template notebook and reads its root node.
  void open_tags(std::string_view name = "Tags.quillstow") {
    bundle = make_open(name);
    root = cli("SELECT id FROM nodes WHERE parent_id IS NULL;");
    root.pop_back();
  }

  // Runs `fn` on the open notebook's locked connection.
  void with_db(const std::function<void(const sqlite::Database&)>& fn) {
    auto active = handle->lock_active();
    ASSERT_TRUE(active && active->database());
    auto guard = db::lock_connection(*active->database());
    ASSERT_TRUE(guard) << guard.error().message();
    fn(guard->database());
  }
  void exec(const std::string& sql) {
    with_db([&](const sqlite::Database& db) {
      auto r = db.exec(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().message;
    });
  }

  // Rows made by plain SQL, as the other stores would leave them.
  void node(const std::string& id, const std::string& kind, const std::string& parent,
            const std::string& name) {
    exec("INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES ('" + id +
         "', '" + kind + "', '" + parent + "', '" + name + "', '" + id + "', 1000, 1000);");
  }
  void instance(const std::string& id, const std::string& page, const std::string& kind) {
    exec("INSERT OR IGNORE INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" +
         std::string(64, 'a') +
         "', 1, 1000, 1000);"
         "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
         "schema_version, created_at, updated_at) VALUES ('" +
         id + "', '" + page + "', '" + kind + "', '" + std::string(64, 'a') +
         "', 0, 0, 10, 10, '{}', 1, 1000, 1000);");
  }
  void dataset(const std::string& id, const std::string& instance_id) {
    exec(
        "INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) VALUES "
        "('" +
        id + "', '" + instance_id + "', 'csv', 1, 1000, 1000);");
  }
  void row(const std::string& id, const std::string& dataset_id, int seq) {
    exec("INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES ('" + id +
         "', '" + dataset_id + "', " + std::to_string(seq) + ", '{}', 1000, 1000);");
  }
  // An editable table on `page` holding `rows` rows: ids instance (b, n), dataset (c, n), rows (d, n*100+i).
  void table(unsigned n, const std::string& page, int rows) {
    instance(item_id('b', n), page, "spreadsheet");
    dataset(item_id('c', n), item_id('b', n));
    for (int i = 0; i < rows; ++i) row(item_id('d', n * 100 + i), item_id('c', n), i);
  }

  // What the sqlite3 shell prints for `sql` on the open notebook's database.
  std::string cli(const std::string& sql) { return bundle_cli(bundle, sql); }

  // The differences, both ways, between the index rows that `where` picks and the rows the
  // shell's view of the source tables expects there; empty when they agree.
  std::string judge_index(const std::string& where = "1") {
    const std::string view = read_file(source_dir() / "tests/search/backfill/expected_rows.sql");
    const std::string index =
        "SELECT source_kind, source_id, scope, field, text FROM search_index WHERE " + where;
    const std::string expected = "SELECT * FROM expected_rows WHERE " + where;
    return cli(view + "SELECT 'missing', * FROM (" + expected + " EXCEPT " + index + ");" +
               "SELECT 'extra', * FROM (" + index + " EXCEPT " + expected + ");");
  }

  // The tag stream events, failures included, as "target op fields".
  Lines tag_events() const { return event_lines(captured, {"quillstow.tag_mutation"}); }

  std::string tag(const std::string& name) {
    auto t = tag_dispatch::create_or_get_tag(*handle, {name});
    EXPECT_TRUE(t) << t.error();
    return t ? t->id : "";
  }
  void apply(const std::string& tag_id, const std::string& kind, const std::string& id) {
    auto r = tag_dispatch::apply_tag(*handle, {tag_id, kind, id});
    ASSERT_TRUE(r) << r.error();
  }
  void set_text(const std::string& kind, const std::string& id, const std::string& key,
                const std::string& value) {
    auto r = tag_dispatch::set_item_meta(*handle, {kind, id, key, MetaValueDto{MetaValueDto::Text{value}}});
    ASSERT_TRUE(r) << r.error();
  }

  fs::path bundle;
  std::string root;
};

}  // namespace quillstow::test
