// What the open-notebook tests share: a scratch folder, a handle with its registry, the events
// caught while the test runs, and outside judges of a bundle (the sqlite3 shell, flock).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/capture.hpp"
#include "dispatch/notebook_state.hpp"
#include "test_support.hpp"

namespace quillstow::test {

using Lines = std::vector<std::string>;

// "target op fields" of every captured event whose target starts with one of `prefixes`.
inline Lines event_lines(const audit::CapturingSubscriber& captured,
                         std::initializer_list<std::string_view> prefixes) {
  Lines out;
  for (const auto& e : captured.events()) {
    for (std::string_view p : prefixes) {
      if (e.target.starts_with(p)) {
        out.push_back(e.target + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
        break;
      }
    }
  }
  return out;
}

// What the sqlite3 shell prints for `sql` on a bundle's database.
inline std::string bundle_cli(const fs::path& bundle, const std::string& sql) {
  auto r = run("sqlite3 -batch " + shell_quote((bundle / "notebook.db").string()) + " 2>&1", sql);
  EXPECT_EQ(r.exit_code, 0) << sql << "\n" << r.out;
  return r.out;
}

// Whether another process can take the bundle's lock at once.
inline bool lock_is_free(const fs::path& bundle) {
  return run("flock -n " + shell_quote((bundle / ".quillstow.lock").string()) + " true").exit_code == 0;
}

class OpenNotebookTest : public ::testing::Test {
 protected:
  OpenNotebookTest() : handle(std::in_place, registry) {}

  std::expected<std::vector<NodeRow>, std::string> open(const fs::path& p) {
    return notebook_state::open_notebook(*handle, registry, p.string());
  }
  std::expected<std::vector<NodeRow>, std::string> create(const fs::path& p) {
    return notebook_state::open_or_create_notebook(*handle, registry, p.string());
  }
  // A closed notebook made once per test binary (its root node is "Template"); creating a bundle
  // migrates a new database, which is slow under the sanitizers, so tests copy this one instead.
  static const fs::path& template_notebook() {
    static TempDir holder;
    static const fs::path made = [] {
      const fs::path p = holder / "Template.quillstow";
      ValidatedBundleRegistry registry;
      NotebookHandle handle(registry);
      auto r = notebook_state::open_or_create_notebook(handle, registry, p.string());
      EXPECT_TRUE(r) << r.error();
      notebook_state::record_shutdown(handle, {});
      return p;
    }();
    return made;
  }
  // A copy of the template notebook at `name` in the scratch folder, closed.
  fs::path copy_notebook(std::string_view name) {
    const fs::path p = dir / name;
    const auto r = run("cp -a " + shell_quote(template_notebook().string()) + " " + shell_quote(p.string()));
    EXPECT_EQ(r.exit_code, 0);
    return p;
  }
  // A closed copy of the template with `pages` more pages under its root (made by the sqlite3
  // shell, so nothing indexes them), an empty index, and `extra_sql` run after that.
  fs::path copy_with_pages(std::string_view name, unsigned pages, std::string_view extra_sql = "") {
    const fs::path p = copy_notebook(name);
    bundle_cli(
        p,
        "DELETE FROM search_index;"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
            std::to_string(pages) +
            ") INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
            "SELECT printf('aaaaaaaa-0000-4000-8000-%012x', i), 'page', "
            "(SELECT id FROM nodes WHERE parent_id IS NULL), 'Page ' || i, printf('%08x', i), 1000, 1000 "
            "FROM c;" +
            std::string(extra_sql));
    return p;
  }
  // Whether a maintenance run or a rebuild holds the gate.
  bool gate_taken() {
    std::lock_guard lock(handle->maintenance().mutex);
    return handle->maintenance().running;
  }
  // A copy of the template notebook, opened.
  fs::path make_open(std::string_view name) {
    const fs::path p = copy_notebook(name);
    auto r = open(p);
    EXPECT_TRUE(r) << r.error();
    return p;
  }
  // The root of the open notebook, or the empty path.
  fs::path open_root() {
    auto active = handle->lock_active();
    return active ? active->bundle_root() : fs::path();
  }
  bool shutdown() { return notebook_state::record_shutdown(*handle, {true, 0, false}); }
  Lines lifecycle() const { return event_lines(captured, {"quillstow.bundle_lifecycle"}); }
  Lines search_events() const { return event_lines(captured, {"quillstow.search_mutation"}); }

  TempDir dir;
  ValidatedBundleRegistry registry;
  std::optional<NotebookHandle> handle;
  audit::CapturingSubscriber captured;
};

}  // namespace quillstow::test
