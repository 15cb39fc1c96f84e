// A notebook database at the current schema with its root, a capture of the hierarchy events,
// and the small helpers the node-store tests share.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "notebook/nodes.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// Opens a fresh notebook database at the current schema. Fails the test on error.
inline NotebookConnection open_node_db(const fs::path& file) {
  auto conn = db::open_connection(file.string());
  EXPECT_TRUE(conn) << conn.error().message();
  if (!conn) return {};
  auto migrated = migrations::migrate_to_latest(*conn);
  EXPECT_TRUE(migrated) << migrated.error().message();
  return *conn;
}

// One captured hierarchy event as "op | rendered fields".
inline std::string describe_event(const audit::CapturedEvent& e) {
  return e.field("op").value_or("<no op>") + " | " + e.field("fields").value_or("<no fields>");
}

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = open_node_db(dir / "notebook.db");
    auto root_row = nodes::insert_node(
        conn, NewNode{NodeKind::Notebook, std::nullopt, "Notebook", node_position::Append{}});
    ASSERT_TRUE(root_row) << root_row.error().message();
    root = root_row->id;
    captured.clear();
  }

  // Inserts through the store and fails the test when it is refused.
  NodeRow add(NodeKind kind, const std::string& parent, const std::string& name,
              NodePosition place = node_position::Append{}) {
    auto row = nodes::insert_node(conn, NewNode{kind, parent, name, std::move(place)});
    EXPECT_TRUE(row) << name << ": " << row.error().message();
    return row ? *row : NodeRow{};
  }

  // Runs SQL straight on the connection, as a hand edit or another program would.
  void sql(const std::string& text) {
    auto guard = db::lock_connection(conn);
    ASSERT_TRUE(guard);
    auto r = (*guard)->exec(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
  }
  template <class T = std::string>
  T scalar(const std::string& text) {
    auto guard = db::lock_connection(conn);
    auto r = (*guard)->query_value<T>(text);
    EXPECT_TRUE(r) << text << ": " << r.error().message;
    return r ? *r : T{};
  }

  // The ids of a parent's children in listed order.
  std::vector<std::string> child_ids(const std::optional<std::string>& parent) {
    std::vector<std::string> ids;
    auto rows = nodes::list_children(conn, parent);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::string> child_keys(const std::optional<std::string>& parent) {
    std::vector<std::string> keys;
    auto rows = nodes::list_children(conn, parent);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) keys.push_back(r.position);
    return keys;
  }

  // Captured hierarchy events (success and failure streams), in order.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : captured.events())
      if (e.target == nodes::hierarchy_stream || e.target == nodes::hierarchy_failed_stream)
        out.push_back(std::string(e.target == nodes::hierarchy_stream ? "ok " : "failed ") +
                      describe_event(e));
    return out;
  }

  TempDir dir;
  NotebookConnection conn;
  std::string root;
  audit::CapturingSubscriber captured;
};

// Makes every insert of a node named `victim` collide: a trigger first inserts a row with the
// same parent and key. The failing statement takes the thief's row with it, so each attempt
// meets the same collision. `steal_budget` limits how many attempts are spoiled.
inline std::atomic<int> steal_budget{0};

inline void steal_allowed(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int(ctx, steal_budget.fetch_sub(1) > 0 ? 1 : 0);
}

inline void install_thief(const NotebookConnection& conn, const std::string& victim) {
  auto guard = db::lock_connection(conn);
  ASSERT_EQ(sqlite3_create_function((*guard)->handle(), "steal_allowed", 0, SQLITE_UTF8, nullptr,
                                    steal_allowed, nullptr, nullptr),
            SQLITE_OK);
  std::string quoted = "'";
  for (char c : victim) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'";
  ASSERT_TRUE(
      (*guard)->exec("CREATE TEMP TRIGGER thief BEFORE INSERT ON main.nodes\n"
                     "WHEN NEW.name = " +
                     quoted +
                     " AND steal_allowed() BEGIN\n"
                     "  INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at)\n"
                     "  VALUES (lower(hex(randomblob(18))), 'page', NEW.parent_id, 'thief', NEW.position, "
                     "unixepoch(), unixepoch());\n"
                     "END"));
}

}  // namespace quillstow::test
