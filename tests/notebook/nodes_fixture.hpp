// A notebook database at the current schema with its root, a capture of the hierarchy events,
// and the small helpers the node-store tests share.
#pragma once

#include <gtest/gtest.h>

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
    auto root_row = nodes::insert_node(conn, NewNode{NodeKind::Notebook, std::nullopt, "Notebook", node_position::Append{}});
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
        out.push_back(std::string(e.target == nodes::hierarchy_stream ? "ok " : "failed ") + describe_event(e));
    return out;
  }

  TempDir dir;
  NotebookConnection conn;
  std::string root;
  audit::CapturingSubscriber captured;
};

}  // namespace quillstow::test
