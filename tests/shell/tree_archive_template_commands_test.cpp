// The archive, retrieve, migrate and template commands through the real dispatcher: archive files
// judged by gzip and tar, the notebook left as the sqlite3 shell dumped it, the prefixed texts,
// the catalog refresh failing for a user who cannot write the catalog folder, and the template
// copies judged by shell queries and sha256sum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;
using test::sqlite;

std::string open_args(const fs::path& book) { return R"({"req":{"path":)" + json_text(book.string()) + "}}"; }

std::string id_args(const std::string& id) { return R"({"req":{"node_id":)" + json_text(id) + "}}"; }

std::string archive_args(const std::string& id, std::string_view reason, std::string_view note = "") {
  return R"({"req":{"node_id":)" + json_text(id) + R"(,"reason":)" + json_text(reason) +
         (note.empty() ? std::string() : R"(,"note":)" + json_text(note)) + "}}";
}

class LifecycleAndTemplates : public ::testing::Test {
protected:
  void SetUp() override { open(); }
  void open() {
    const auto opened = t.call("open_or_create_notebook", open_args(book));
    ASSERT_TRUE(opened.ok) << opened.json;
    root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
  }
  std::string add(std::string_view kind, const std::string& parent, std::string_view name) {
    const auto r = t.call("insert_node", R"({"req":{"kind":")" + std::string(kind) + R"(","parent_id":)" + json_text(parent) +
                                             R"(,"name":)" + json_text(name) + R"(,"position":{"type":"append"}}})");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json.substr(std::string_view(R"({"id":")").size(), 36);
  }
  std::string sql(const std::string& q) {
    return sqlite(book / "notebook.db", q);
  }
  std::string dump() { return sql(".dump"); }
  // A blob row for `bytes` (its file is not needed for copies) and an instance on `page`.
  std::string instance(const std::string& page, std::string_view kind, std::string_view settings, int z,
                       std::string_view bytes) {
    const std::string hash = run("printf %s " + shell_quote(bytes) + " | sha256sum | cut -c1-64").out.substr(0, 64);
    const std::string id = run("cat /proc/sys/kernel/random/uuid").out.substr(0, 36);
    sql("INSERT OR IGNORE INTO blobs(hash, size_bytes, refcount, created_at, updated_at) VALUES ('" + hash + "', " +
        std::to_string(bytes.size()) + ", 0, 1, 1); UPDATE blobs SET refcount = refcount + 1 WHERE hash = '" + hash +
        "'; INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, z_index, z_minor, settings, "
        "schema_version, created_at, updated_at) VALUES ('" + id + "', '" + page + "', '" + std::string(kind) + "', '" +
        hash + "', 10, 20, 300, 200, 0, " + std::to_string(z) + ", '" + std::string(settings) + "', 1, 1, 1);");
    return id;
  }

  test::TempDir dir;
  fs::path book = dir / "Book.quillstow";
  test::TestApplication t;
  std::string root;
};

TEST_F(LifecycleAndTemplates, ArchiveRetrieveAndMigrateWriteSoundArchives) {
  const std::string g = add("group", root, "G");
  const std::string p = add("page", g, "P");
  const auto archived = t.call("archive_node", archive_args(g, "superseded"));
  ASSERT_TRUE(archived.ok) << archived.json;
  EXPECT_EQ(jq("[.id, .is_archived]", archived.json), R"([")" + g + R"(",true])");
  const fs::path file = book / ".archive" / (g + ".tar.gz");
  EXPECT_EQ(run("gzip -t " + shell_quote(file.string())).exit_code, 0);
  const auto listed = run("tar -tzf " + shell_quote(file.string()));
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_FALSE(listed.out.empty());
  // The catalog shows the page under the archived group.
  EXPECT_EQ(jq("[.entries[0].pages[] | select(.id == \"" + p + "\") | .archived_ancestor]",
               t.call("get_notebook_catalog").json),
            "[true]");

  const std::string before = dump();
  const auto migrated = t.call("migrate_node", id_args(p));
  ASSERT_TRUE(migrated.ok) << migrated.json;
  EXPECT_EQ(jq("keys_unsorted", migrated.json), R"(["archive_path"])");
  const std::string path = run("jq -j -r .archive_path", migrated.json).out;
  EXPECT_EQ(fs::path(path).parent_path(), book / ".archive");
  EXPECT_EQ(fs::path(path).filename().string().rfind("migrate-" + p + "-", 0), 0u) << path;
  EXPECT_EQ(fs::path(path).extension(), ".gz");
  EXPECT_EQ(run("gzip -t " + shell_quote(path)).exit_code, 0);
  EXPECT_EQ(run("tar -tzf " + shell_quote(path) + " >/dev/null").exit_code, 0);
  EXPECT_EQ(dump(), before);

  const auto retrieved = t.call("retrieve_node", id_args(g));
  ASSERT_TRUE(retrieved.ok) << retrieved.json;
  EXPECT_EQ(jq(".is_archived", retrieved.json), "false");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(jq("[.entries[0].pages[] | select(.id == \"" + p + "\") | has(\"archived_ancestor\")]",
               t.call("get_notebook_catalog").json),
            "[false]");
}

TEST_F(LifecycleAndTemplates, LifecycleTextsKeepTheirMachineWords) {
  const std::string g = add("group", root, "G");
  ASSERT_TRUE(t.call("archive_node", archive_args(g, "wrong")).ok);
  struct Case {
    std::string command;
    std::string args;
    std::string text;  // the answer's error text begins with it
  };
  const std::vector<Case> cases{
      {"archive_node", archive_args(g, "Superseded"), "invalid_lifecycle: invalid archive reason"},
      {"archive_node", archive_args(root, "other"), "invalid_lifecycle: the `other` reason requires a note"},
      {"archive_node", archive_args(root, "wrong", "why"),
       "invalid_lifecycle: a note is only meaningful with the `other` reason"},
      {"archive_node", archive_args(root, "other", std::string(1025, 'n')),
       "invalid_lifecycle: archive note is 1025 bytes; the maximum is 1024"},
      {"archive_node", archive_args(g, "wrong"), "already_archived: "},
      {"retrieve_node", id_args(root), "not_archived: "},
      {"migrate_node", id_args("no-such-node"), "node not found: no-such-node"},
  };
  const std::string before = dump();
  for (const auto& c : cases) {
    const auto r = t.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    const std::string text = run("jq -j -r .", r.json).out;
    EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.command << " " << r.json;
  }
  EXPECT_EQ(dump(), before);
  const auto exact = t.call("archive_node", archive_args(add("group", root, "H"), "other", std::string(1024, 'n')));
  EXPECT_TRUE(exact.ok) << exact.json;

  // With no notebook open the reason is still checked first.
  test::TestApplication fresh;
  EXPECT_EQ(fresh.call("archive_node", archive_args(g, "Superseded")).json,
            R"("invalid_lifecycle: invalid archive reason")");
  EXPECT_EQ(fresh.call("archive_node", archive_args(g, "wrong")).json, R"("no active notebook")");

  // A notebook written by a newer version opens read-only.
  ASSERT_TRUE(t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").ok);
  sql("PRAGMA user_version = 19;");
  const auto reopened = t.call("open_notebook", open_args(book));
  ASSERT_TRUE(reopened.ok) << reopened.json;
  EXPECT_EQ(t.call("archive_node", archive_args(root, "wrong")).json, R"("read_only: notebook is open read-only")");
}

TEST(LifecycleRefresh, ArchiveAnswersWhenTheCatalogCannotBeWritten) {
  test::TempDir dir;
  const fs::path book = dir / "Mine.quillstow";
  const fs::path data = dir / "data";
  fs::create_directories(book);
  const fs::path catalog_folder = data / "com.ferncroft.quillstow/quillstow";
  fs::create_directories(catalog_folder);
  run("chown -R 65534:65534 " + shell_quote(dir.path().string()) + " && chown 0:0 " +
      shell_quote(catalog_folder.string()) + " && chmod 0755 " + shell_quote(catalog_folder.string()));
  ::chmod(dir.path().c_str(), 0755);
  test::InvokeSession s("env -i XDG_DATA_HOME=" + shell_quote(data.string()) +
                        " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  const std::string root = run("jq -j -r '.ok.root_nodes[0].id'", s.call("open_or_create_notebook", open_args(book))).out;
  const std::string g =
      run("jq -j -r '.ok.id'", s.call("insert_node", R"({"req":{"kind":"group","parent_id":")" + root +
                                                         R"(","name":"G","position":{"type":"append"}}})"))
          .out;
  const std::string archived = s.call("archive_node", archive_args(g, "irrelevant"));
  EXPECT_EQ(jq("[.ok.id, .ok.is_archived]", archived), R"([")" + g + R"(",true])") << archived;
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(run("grep -h 'notebook_catalog' " + shell_quote((data / "com.ferncroft.quillstow/logs").string()) +
                "/audit-*.log | sed 's/^[^ ]* *//'")
                .out,
            "WARN quillstow.bundle_lifecycle_failed: op=\"notebook_catalog.refresh_failed\" fields=\n"
            "WARN quillstow.bundle_lifecycle_failed: op=\"notebook_catalog.lifecycle_refresh_failed\" fields=\n");
}

TEST_F(LifecycleAndTemplates, TemplatesCopyAndRemapThroughTheCommands) {
  const std::string weekly = add("page", root, "Weekly");
  const std::string kept = instance(weekly, "picture", R"({"templateKeepContent":true})", 0, "kept picture");
  const std::string plain = instance(weekly, "picture", R"({"renderMode":"fit","caption":"x","scrollTopPx":4})", 1, "plain picture");
  sql("UPDATE nodes SET settings = '{\"formTabOrder\":[\"" + plain + "\",\"" + kept + "\"]}' WHERE id = '" + weekly + "'");

  const auto made = t.call("make_template", R"({"req":{"source_page_id":")" + weekly + R"("}})");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(jq("[.name, .is_template, .parent_id]", made.json), R"x(["Weekly (template)",true,")x" + root + R"("])");
  const std::string tpl = jq(".id", made.json).substr(1, 36);
  const std::string placeholder =
      run("printf %s plinset:canvas:placeholder:v1 | sha256sum | cut -c1-64").out.substr(0, 64);
  const std::string kept_hash = run("printf %s 'kept picture' | sha256sum | cut -c1-64").out.substr(0, 64);
  EXPECT_EQ(sql("SELECT source_hash, json_extract(settings, '$.placeholder') IS NOT NULL, "
                "json_extract(settings, '$.scrollTopPx') IS NULL FROM canvas_instances WHERE page_id = '" + tpl +
                "' ORDER BY z_minor"),
            kept_hash + "|0|1\n" + placeholder + "|1|1\n");
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE page_id = '" + tpl + "' AND id IN ('" + kept + "', '" +
                plain + "')"),
            "0\n");
  // The tab order names the copies, in the source's order.
  EXPECT_EQ(sql("SELECT (SELECT id FROM canvas_instances WHERE page_id = '" + tpl + "' AND z_minor = 1) || ',' || "
                "(SELECT id FROM canvas_instances WHERE page_id = '" + tpl + "' AND z_minor = 0) = "
                "(SELECT group_concat(value) FROM json_each(json_extract(settings, '$.formTabOrder'))) "
                "FROM nodes WHERE id = '" + tpl + "'"),
            "1\n");

  const std::string folder = add("group", root, "Folder");
  const auto page = t.call("new_from_template", R"({"req":{"template_page_id":")" + tpl + R"(","parent_id":")" + folder +
                                                    R"("}})");
  ASSERT_TRUE(page.ok) << page.json;
  EXPECT_EQ(jq("[.name, .is_template, .parent_id]", page.json), R"(["Weekly",false,")" + folder + R"("])");
  const std::string from = jq(".id", page.json).substr(1, 36);
  EXPECT_EQ(sql("SELECT group_concat(source_hash, ',') FROM (SELECT source_hash FROM canvas_instances WHERE page_id = '" +
                from + "' ORDER BY z_minor)"),
            kept_hash + "," + placeholder + "\n");

  const std::string empty = add("page", root, "Empty");
  const std::string before = dump();
  EXPECT_EQ(t.call("copy_page_canvases", R"({"req":{"source_page_id":")" + empty + R"(","dest_page_id":")" + weekly +
                                              R"("}})")
                .json,
            "0");
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(t.call("copy_page_canvases", R"({"req":{"source_page_id":")" + weekly + R"(","dest_page_id":")" + empty +
                                              R"("}})")
                .json,
            "2");
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE page_id = '" + empty + "'"), "2\n");

  EXPECT_EQ(jq(".is_template", t.call("set_template_flag", R"({"req":{"node_id":")" + weekly + R"(","is_template":true}})").json),
            "true");
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> refused{
      {"make_template", R"({"req":{"source_page_id":"abc"}})", R"("invalid page reference")"},
      {"make_template", R"({"req":{"source_page_id":")" + folder + R"("}})", R"("target is not a page")"},
      {"new_from_template", R"({"req":{"template_page_id":"abc","parent_id":")" + folder + R"("}})", R"("invalid reference")"},
      {"new_from_template",
       R"({"req":{"template_page_id":"00000000-0000-0000-0000-000000000000","parent_id":")" + folder + R"("}})",
       R"("page not found")"},
      {"set_template_flag", R"({"req":{"node_id":")" + folder + R"(","is_template":true}})",
       R"x("node kind group is not templatable (only pages can be templates)")x"},
  };
  const std::string unchanged = dump();
  for (const auto& c : refused) EXPECT_EQ(t.call(c.command, c.args).json, c.answer) << c.command << " " << c.args;
  EXPECT_EQ(dump(), unchanged);

  // A copy that fails half-way answers the body's text and leaves the notebook as it was.
  sql("CREATE TRIGGER refuse_copies BEFORE INSERT ON canvas_instances WHEN NEW.z_minor > 0 BEGIN "
      "SELECT RAISE(ABORT, 'no second copy'); END;");
  const std::string guarded = dump();
  const auto failed = t.call("make_template", R"({"req":{"source_page_id":")" + weekly + R"("}})");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("no second copy"), std::string::npos) << failed.json;
  EXPECT_EQ(dump(), guarded);
}

}  // namespace
}  // namespace quillstow
