// The archive, retrieve, migrate and template commands through the real dispatcher: archive files
// judged by gzip and tar, the notebook left as the sqlite3 shell dumped it, the prefixed texts,
// the catalog refresh failing for a user who cannot write the catalog folder, and the template
// copies judged by shell queries and sha256sum.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "command_judges.hpp"
#include "dispatch/notebook_state.hpp"
#include "invoke_session.hpp"
#include "notebook/bundle.hpp"
#include "notebook/db.hpp"
#include "shell/test_application.hpp"
#include "sqlite_fault_vfs.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;
using test::sqlite;
using test::SqliteFaultVfs;

std::string open_args(const fs::path& book) { return R"({"req":{"path":)" + json_text(book.string()) + "}}"; }

std::string id_args(const std::string& id) { return R"({"req":{"node_id":)" + json_text(id) + "}}"; }

// An empty note leaves the key out of the request altogether; a blank one such as two spaces is
// still sent.
std::string archive_args(const std::string& id, std::string_view reason, std::string_view note = "") {
  return R"({"req":{"node_id":)" + json_text(id) + R"(,"reason":)" + json_text(reason) +
         (note.empty() ? std::string() : R"(,"note":)" + json_text(note)) + "}}";
}

// Base fixture: a fresh notebook opened through the dispatcher, with helpers that change it by
// command and inspect it from outside with the sqlite3 shell. The member order matters: the folder
// is declared before the application, so it is removed only after the application has shut down.
class LifecycleAndTemplates : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // A failed ASSERT returns from this function alone, so a derived SetUp that calls it would carry
  // on with an empty root.
  void open() {
    const auto opened = t.call("open_or_create_notebook", open_args(book));
    ASSERT_TRUE(opened.ok) << opened.json;
    // Cuts the id out by position: the answer has to begin with exactly this prefix, and the id is
    // a 36-character UUID.
    root = opened.json.substr(std::string_view(R"({"root_nodes":[{"id":")").size(), 36);
  }
  // Appends a node under the parent and returns its id, cut out by position as for the root. The
  // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
  std::string add(std::string_view kind, const std::string& parent, std::string_view name) {
    const auto r = t.call("insert_node", R"({"req":{"kind":")" + std::string(kind) + R"(","parent_id":)" +
                                             json_text(parent) + R"(,"name":)" + json_text(name) +
                                             R"(,"position":{"type":"append"}}})");
    EXPECT_TRUE(r.ok) << r.json;
    return r.json.substr(std::string_view(R"({"id":")").size(), 36);
  }
  std::string sql(const std::string& q) { return sqlite(book / "notebook.db", q); }
  // The whole database as SQL text. Two equal dumps mean that no row and no table definition
  // changed between them, which is how the tests show that a command wrote nothing.
  std::string dump() { return sql(".dump"); }
  // A blob row for `bytes` (its file is not needed for copies) and an instance on `page`.
  std::string instance(const std::string& page, std::string_view kind, std::string_view settings, int z,
                       std::string_view bytes) {
    const std::string hash =
        run("printf %s " + shell_quote(bytes) + " | sha256sum | cut -c1-64").out.substr(0, 64);
    const std::string id = run("cat /proc/sys/kernel/random/uuid").out.substr(0, 36);
    sql("INSERT OR IGNORE INTO blobs(hash, size_bytes, refcount, created_at, updated_at) VALUES ('" + hash +
        "', " + std::to_string(bytes.size()) +
        ", 0, 1, 1); UPDATE blobs SET refcount = refcount + 1 WHERE hash = '" + hash +
        "'; INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, z_index, "
        "z_minor, settings, "
        "schema_version, created_at, updated_at) VALUES ('" +
        id + "', '" + page + "', '" + std::string(kind) + "', '" + hash + "', 10, 20, 300, 200, 0, " +
        std::to_string(z) + ", '" + std::string(settings) + "', 1, 1, 1);");
    return id;
  }

  test::TempDir dir;
  fs::path book = dir / "Book.quillstow";
  test::TestApplication t;
  std::string root;
};

TEST_F(LifecycleAndTemplates, ArchiveRetrieveAndMigrateWriteSoundArchives) {
  // The page sits inside the group, so archiving the group alone also shows what happens to a
  // descendant.
  const std::string g = add("group", root, "G");
  const std::string p = add("page", g, "P");
  const auto archived = t.call("archive_node", archive_args(g, "superseded"));
  ASSERT_TRUE(archived.ok) << archived.json;
  EXPECT_EQ(jq("[.id, .is_archived]", archived.json), R"([")" + g + R"(",true])");
  // The archive is named after the node's id, not its name, and retrieving the node removes it
  // again further down.
  const fs::path file = book / ".archive" / (g + ".tar.gz");
  EXPECT_EQ(run("gzip -t " + shell_quote(file.string())).exit_code, 0);
  const auto listed = run("tar -tzf " + shell_quote(file.string()));
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_FALSE(listed.out.empty());
  // The catalog shows the page under the archived group, as the stored catalog record has it.
  const std::string catalog = t.call("get_notebook_catalog").json;
  // The page was not archived itself; it is marked only because a group above it was.
  EXPECT_EQ(jq("[.entries[0].pages[] | select(.id == \"" + p + "\") | .archived_ancestor]", catalog),
            "[true]");
  // Compared as text, so the answer and the stored payload have to agree in key order too.
  EXPECT_EQ(catalog, test::jq_file(".payload", t.data_dir() / "quillstow" / "notebook-catalog.json"));

  // Migrating only writes an archive. The dump taken here has to match the one taken after the
  // command.
  const std::string before = dump();
  const auto migrated = t.call("migrate_node", id_args(p));
  ASSERT_TRUE(migrated.ok) << migrated.json;
  EXPECT_EQ(jq("keys_unsorted", migrated.json), R"(["archive_path"])");
  // With -j jq prints no trailing newline, so the output can be used as a path directly.
  const std::string path = run("jq -j -r .archive_path", migrated.json).out;
  EXPECT_EQ(fs::path(path).parent_path(), book / ".archive");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test; what follows the last dash is left open.
  EXPECT_EQ(fs::path(path).filename().string().rfind("migrate-" + p + "-", 0), 0u) << path;
  // The extension of a path is its last suffix only, so a name ending in .tar.gz yields .gz here.
  EXPECT_EQ(fs::path(path).extension(), ".gz");
  EXPECT_EQ(run("gzip -t " + shell_quote(path)).exit_code, 0);
  EXPECT_EQ(run("tar -tzf " + shell_quote(path) + " >/dev/null").exit_code, 0);
  EXPECT_EQ(dump(), before);

  const auto retrieved = t.call("retrieve_node", id_args(g));
  ASSERT_TRUE(retrieved.ok) << retrieved.json;
  EXPECT_EQ(jq(".is_archived", retrieved.json), "false");
  // Once the group is back in the notebook its archive must be gone, and the page must lose the
  // ancestor key entirely rather than carry a null, which is why the query uses has.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(jq("[.entries[0].pages[] | select(.id == \"" + p + "\") | has(\"archived_ancestor\")]",
               t.call("get_notebook_catalog").json),
            "[false]");
}

TEST_F(LifecycleAndTemplates, LifecycleTextsKeepTheirMachineWords) {
  const std::string g = add("group", root, "G");
  // Archived up front so that the already_archived row has a node to hit. It also shows the order
  // of checks: the misspelt reason on this same group answers with the reason's text, not with
  // already_archived.
  ASSERT_TRUE(t.call("archive_node", archive_args(g, "wrong")).ok);
  struct Case {
    std::string command;
    std::string args;
    std::string text;
  };
  const std::string transition = "invalid_lifecycle: invalid lifecycle transition: ";
  // The rows pin the edges of the rules: reasons are case-sensitive, a note of blanks counts as no
  // note, a note is refused for reasons other than the free one, line breaks are refused, and 1025
  // bytes is one too many.
  const std::vector<Case> cases{
      {"archive_node", archive_args(g, "Superseded"), "invalid_lifecycle: invalid archive reason"},
      {"archive_node", archive_args(root, "other"), transition + "the `other` reason requires a note"},
      {"archive_node", archive_args(root, "other", "  "), transition + "the `other` reason requires a note"},
      {"archive_node", archive_args(root, "wrong", "why"),
       transition + "a note is only meaningful with the `other` reason"},
      {"archive_node", archive_args(root, "other", "a\nb"),
       transition + "an archive note may not contain NUL, CR or LF"},
      {"archive_node", archive_args(root, "other", std::string(1025, 'n')),
       transition + "archive note is 1025 bytes; the maximum is 1024"},
      {"archive_node", archive_args(g, "wrong"), "already_archived: already archived: " + g},
      {"retrieve_node", id_args(root), "not_archived: not archived: " + root},
      {"migrate_node", id_args("no-such-node"), "node not found: no-such-node"},
  };
  // One dump spans the whole table of cases, so a refusal that wrote anything would show in the
  // comparison after the loop.
  const std::string before = dump();
  for (const auto& c : cases) {
    const auto r = t.call(c.command, c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, json_text(c.text)) << c.command << " " << c.args;
  }
  EXPECT_EQ(dump(), before);
  // The limit is inclusive: 1024 bytes pass where 1025 were refused above. A new group is used
  // because the root must stay unarchived for the read-only check at the end.
  const auto exact =
      t.call("archive_node", archive_args(add("group", root, "H"), "other", std::string(1024, 'n')));
  EXPECT_TRUE(exact.ok) << exact.json;

  // With no notebook open the reason is still checked first.
  test::TestApplication fresh;
  EXPECT_EQ(fresh.call("archive_node", archive_args(g, "Superseded")).json,
            R"("invalid_lifecycle: invalid archive reason")");
  // The reason is valid this time, so the missing notebook is what gets reported.
  EXPECT_EQ(fresh.call("archive_node", archive_args(g, "wrong")).json, R"("no active notebook")");

  // A notebook written by a newer version opens read-only.
  ASSERT_TRUE(
      t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").ok);
  // Set from outside by the shell, so the application learns of the raised number only when it
  // opens the notebook again.
  sql("PRAGMA user_version = 19;");
  const auto reopened = t.call("open_notebook", open_args(book));
  ASSERT_TRUE(reopened.ok) << reopened.json;
  // The root is not archived and the reason is valid, so read-only is the only ground left for
  // refusing.
  EXPECT_EQ(t.call("archive_node", archive_args(root, "wrong")).json,
            R"("read_only: notebook is open read-only")");
}

// Runs the program as a separate process under an unprivileged user, because the failure comes
// from real file permissions. Giving files to other users and switching user both need the test
// itself to run with root's privileges.
TEST(LifecycleRefresh, ArchiveAnswersWhenTheCatalogCannotBeWritten) {
  test::TempDir dir;
  const fs::path book = dir / "Mine.quillstow";
  const fs::path data = dir / "data";
  fs::create_directories(book);
  const fs::path catalog_folder = data / "com.ferncroft.quillstow/quillstow";
  fs::create_directories(catalog_folder);
  // The order matters: everything goes to the unprivileged user first, then the catalog folder
  // alone goes back to root. The other way round, the recursive change would hand the folder over
  // again. Mode 0755 still lets the user read and enter the folder, but not create files in it.
  run("chown -R 65534:65534 " + shell_quote(dir.path().string()) + " && chown 0:0 " +
      shell_quote(catalog_folder.string()) + " && chmod 0755 " + shell_quote(catalog_folder.string()));
  ::chmod(dir.path().c_str(), 0755);
  // The environment is emptied except for the data folder, so the program cannot pick up the
  // caller's settings.
  test::InvokeSession s("env -i XDG_DATA_HOME=" + shell_quote(data.string()) +
                        " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                        shell_quote(test::InvokeSession::program()) + " 2>/dev/null");
  // Replies of this session wrap the result in an ok key, unlike those of the in-process
  // application, hence the longer jq paths.
  const std::string root =
      run("jq -j -r '.ok.root_nodes[0].id'", s.call("open_or_create_notebook", open_args(book))).out;
  const std::string g =
      run("jq -j -r '.ok.id'", s.call("insert_node", R"({"req":{"kind":"group","parent_id":")" + root +
                                                         R"(","name":"G","position":{"type":"append"}}})"))
          .out;
  // Archiving itself has to succeed here; the failed catalog refresh shows only in the log.
  const std::string archived = s.call("archive_node", archive_args(g, "irrelevant"));
  EXPECT_EQ(jq("[.ok.id, .ok.is_archived]", archived), R"([")" + g + R"(",true])") << archived;
  // The process has to end before its log is read, so that everything it wrote is there.
  EXPECT_EQ(s.finish(), 0);
  // grep -h leaves out the file names and sed drops the first word of each line. What remains is
  // compared as a whole: exactly two lines of the session name the catalog, the refresh failure
  // first and the lifecycle one after it.
  EXPECT_EQ(
      run("grep -h 'notebook_catalog' " + shell_quote((data / "com.ferncroft.quillstow/logs").string()) +
          "/audit-*.log | sed 's/^[^ ]* *//'")
          .out,
      "WARN quillstow.bundle_lifecycle_failed: op=\"notebook_catalog.refresh_failed\" fields=\n"
      "WARN quillstow.bundle_lifecycle_failed: op=\"notebook_catalog.lifecycle_refresh_failed\" fields=\n");
}

// The fixture page "Weekly", built through the commands: a picture that keeps its content (with
// markup) and one that does not, a note whose caption is anchored on the kept picture, a table,
// two nested groups, and form settings naming the canvases.
class Templates : public LifecycleAndTemplates {
 protected:
  // Creation order fixes the stack: every canvas asks for z_index 0, and they end up at z_minor 0
  // for the kept picture, 1 for the plain one, 2 for the note and 3 for the table. The expected
  // strings of the tests are written in these places, so a canvas added in between would shift
  // them.
  void SetUp() override {
    LifecycleAndTemplates::SetUp();
    weekly = add("page", root, "Weekly");
    // The settings are a JSON text inside the JSON request, hence the escaped quotes. The labels
    // are what the shape query prints in place of group ids.
    const std::string outer =
        made("create_group",
             R"({"page_id":")" + weekly + R"(","parent_group_id":null,"settings":"{\"label\":\"outer\"}"})");
    const std::string inner = made("create_group", R"({"page_id":")" + weekly + R"(","parent_group_id":")" +
                                                       outer + R"(","settings":"{\"label\":\"inner\"}"})");
    kept = made("create_instance", canvas("picture", blob("kept picture"),
                                          R"({"templateKeepContent":true,"renderMode":"fit"})"));
    // Mixes keys that a placeholder keeps, the render mode and frame appearance, with keys it has
    // to lose, the caption and the scroll offset.
    plain = made(
        "create_instance",
        canvas("picture", blob("plain picture"),
               R"({"renderMode":"fit","frameAppearance":"card","caption":{"text":"x"},"scrollTopPx":4})"));
    // Made after the kept picture because its caption anchor needs that picture's id. The scroll
    // offset is there to be dropped when the note is emptied.
    note = made(
        "create_rich_text_instance",
        R"({"page_id":")" + weekly + R"(","x":1,"y":2,"width":30,"height":40,"z_index":0,"settings":)" +
            json_text(R"({"caption":{"text":"see","anchor":")" + kept + R"("},"scrollTopPx":12})") + "}");
    table = made("create_instance", canvas("database", blob("table source"), "{}"));
    ASSERT_EQ(call("set_sketch_instance_doc",
                   R"({"instance_id":")" + kept + R"(","data":)" + json_text(markup) + "}"),
              "null");
    ASSERT_EQ(call("set_rich_text_instance_doc",
                   R"({"instance_id":")" + note + R"(","data":)" + json_text(hello) + "}"),
              "null");
    // The kept picture and the note go into the inner group and the plain picture into the outer
    // one; the table stays ungrouped, so the copies meet all three situations.
    ASSERT_EQ(call("group_instances",
                   R"({"group_id":")" + inner + R"(","instance_ids":[")" + kept + R"(",")" + note + R"("]})"),
              "null");
    ASSERT_EQ(
        call("group_instances", R"({"group_id":")" + outer + R"(","instance_ids":[")" + plain + R"("]})"),
        "null");
    // The table's data is inserted directly with fixed ids. The second row has no value for one
    // column and the third none for the other, so a copy that filled gaps or reordered rows would
    // show.
    const std::string dataset = "00000000-0000-4000-8000-0000000000d1";
    sql("INSERT INTO datasets(id, instance_id, source_kind, row_count, schema_version, created_at, "
        "updated_at) VALUES ('" +
        dataset + "', '" + table +
        "', 'paste', 3, 1, 1, 1);"
        "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-0000000000c1', '" +
        dataset +
        "', 'what', 'What', 0, 1, 1), "
        "('00000000-0000-4000-8000-0000000000c2', '" +
        dataset +
        "', 'when', 'When', 1, 1, 1);"
        "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES "
        "('00000000-0000-4000-8000-0000000000e1', '" +
        dataset +
        "', 0, '{\"what\":\"plan\",\"when\":\"mon\"}', 1, 1), "
        "('00000000-0000-4000-8000-0000000000e2', '" +
        dataset +
        "', 1, '{\"what\":\"do\"}', 1, 1), "
        "('00000000-0000-4000-8000-0000000000e3', '" +
        dataset + "', 2, '{\"when\":\"fri\"}', 1, 1);");
    // Places the references that form() resolves: the tab order names stack places 1, 2 and 3, the
    // destination is the table at 3 and the target is the kept picture at 0.
    ASSERT_TRUE(t.call("set_node_settings",
                       R"({"req":{"node_id":")" + weekly + R"(","settings":)" +
                           json_text(R"({"formTabOrder":[")" + plain + R"(",")" + note + R"(",")" + table +
                                     R"("],"formDestination":{"kind":"canvas","id":")" + table +
                                     R"("},"formTargetId":")" + kept + R"("})") +
                           "}}")
                    .ok);
  }

  // Returns the answer's text for successes and refusals alike; callers tell them apart by
  // comparing it.
  std::string call(const std::string& name, const std::string& req) {
    return t.call(name, R"({"req":)" + req + "}").json;
  }
  // The id of the record a command made.
  std::string made(const std::string& name, const std::string& req) {
    // A refusal does not start with the id prefix, so it is reported here with the command's name
    // instead of passing on as a meaningless id.
    const std::string reply = call(name, req);
    EXPECT_TRUE(reply.starts_with(R"({"id":")")) << name << " " << reply;
    return reply.substr(std::string_view(R"({"id":")").size(), 36);
  }
  std::string blob(std::string_view bytes) {
    // Only the row is written, under the real hash of the bytes; no blob file is created, and the
    // count of references is left to the column's default.
    const std::string hash = sha256(bytes);
    sql("INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + hash + "', " +
        std::to_string(bytes.size()) + ", 1, 1);");
    return hash;
  }
  // Builds the request for a canvas on the weekly page, so that page has to exist first. The
  // settings are passed on as a JSON string, not as an object.
  std::string canvas(std::string_view kind, const std::string& hash, std::string_view settings) {
    return R"({"page_id":")" + weekly + R"(","kind":")" + std::string(kind) + R"(","source_hash":")" + hash +
           R"(","x":1,"y":2,"width":30,"height":40,"z_index":0,"settings":)" + json_text(settings) + "}";
  }
  static std::string sha256(std::string_view bytes) {
    // printf %s adds no newline, so exactly the given bytes are hashed; the first 64 characters
    // are the digest without the file name column after it.
    return run("printf %s " + shell_quote(bytes) + " | sha256sum").out.substr(0, 64);
  }

  // What a page's canvases are, with every id replaced by what it names on that page: kind,
  // place in the stack, group path (by label), the place of the caption's anchor, and whether
  // the canvas is a placeholder. A reference left pointing at another page shows as "foreign"
  // or "-".
  std::string shape(const std::string& page) {
    // A group joins only if it is on the canvas's own page, so a group id left over from the
    // source finds no row and prints foreign, as does a parent group on another page. The anchor
    // is looked up on the same page too and falls back to a dash. For the note this gives
    // rich_text|2|outer/inner|0|0: place 2, both group labels, anchored on place 0, no
    // placeholder. Paths are two labels deep at most, which is all the fixture has.
    return sql(
        "SELECT c.kind, c.z_minor, CASE WHEN c.group_id IS NULL THEN 'none' WHEN g.id IS NULL THEN 'foreign' "
        "WHEN g.parent_group_id IS NULL THEN json_extract(g.settings, '$.label') "
        "WHEN p.page_id = c.page_id THEN json_extract(p.settings, '$.label') || '/' || "
        "json_extract(g.settings, '$.label') "
        "ELSE 'foreign' END, "
        "ifnull((SELECT a.z_minor FROM canvas_instances a WHERE a.page_id = c.page_id AND "
        "a.id = json_extract(c.settings, '$.caption.anchor')), '-'), "
        "c.source_hash = '" +
        sha256("plinset:canvas:placeholder:v1") +
        "' "
        "FROM canvas_instances c LEFT JOIN groups g ON g.id = c.group_id AND g.page_id = c.page_id "
        "LEFT JOIN groups p ON p.id = g.parent_group_id WHERE c.page_id = '" +
        page + "' ORDER BY c.z_index, c.z_minor");
  }
  // The page's form settings as places in its stack: tab order, destination, target; then the
  // number of tab-order entries.
  std::string form(const std::string& page) {
    // The join silently drops tab-order entries that name no canvas on this page, while the array
    // length counts them all. A lost reference therefore shows as a mismatch: 1,3 followed by a
    // count of 3, where the intact page gives 1,2,3|3|0|3.
    return sql(
        "SELECT (SELECT group_concat(i.z_minor, ',') FROM json_each(n.settings, '$.formTabOrder') e "
        "JOIN canvas_instances i ON i.id = e.value AND i.page_id = n.id), "
        "(SELECT z_minor FROM canvas_instances WHERE page_id = n.id AND id = json_extract(n.settings, "
        "'$.formDestination.id')), "
        "(SELECT z_minor FROM canvas_instances WHERE page_id = n.id AND id = json_extract(n.settings, "
        "'$.formTargetId')), "
        "json_array_length(n.settings, '$.formTabOrder') FROM nodes n WHERE n.id = '" +
        page + "'");
  }
  // The documents and table cells, in stack order.
  std::string content(const std::string& page) {
    // One line per canvas: kind, sketch document, rich text document, table, with a dash for what
    // the canvas does not have. A table reads as row count, columns and cells joined by colons;
    // the cells come from an ordered subquery so that they follow seq.
    return sql(
        "SELECT c.kind, ifnull(s.data, '-'), ifnull(r.data, '-'), "
        "ifnull((SELECT d.row_count || ':' || (SELECT group_concat(col_key || '=' || name, ',') FROM "
        "dataset_columns "
        "WHERE dataset_id = d.id) || ':' || (SELECT group_concat(cells, ',') FROM (SELECT cells FROM "
        "dataset_rows "
        "WHERE dataset_id = d.id ORDER BY seq)) FROM datasets d WHERE d.instance_id = c.id), '-') "
        "FROM canvas_instances c LEFT JOIN sketch_instances s ON s.instance_id = c.id "
        "LEFT JOIN rich_text_instances r ON r.instance_id = c.id WHERE c.page_id = '" +
        page + "' ORDER BY c.z_index, c.z_minor");
  }
  std::string settings_on(const std::string& page) {
    // The raw text, one line per canvas, so a changed key order counts as a difference.
    return sql("SELECT settings FROM canvas_instances WHERE page_id = '" + page +
               "' ORDER BY z_index, z_minor");
  }
  // Whether no instance or group id is shared between the pages.
  std::string all_ids_distinct(const std::vector<std::string>& pages) {
    // Builds the quoted list for the IN clauses, such as 'a', 'b'. UNION ALL is needed in the
    // query because a plain UNION would merge equal ids before they are counted. The answer is 1
    // when all ids differ.
    std::string in;
    for (const auto& p : pages) in += (in.empty() ? "'" : ", '") + p + "'";
    return sql(
        "SELECT count(*) = count(DISTINCT id) FROM (SELECT id FROM canvas_instances WHERE page_id IN (" + in +
        ") UNION ALL SELECT id FROM groups WHERE page_id IN (" + in + "))");
  }

  // These two documents tell the content rules apart: the strokes belong to the picture that keeps
  // its content and must survive in a template, while the note's text must be emptied.
  const std::string markup = R"({"v":1,"strokes":[{"points":[[1,1],[5,5]]}]})";
  const std::string hello =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"hello"}]}]})";
  std::string weekly, kept, plain, note, table;
};

TEST_F(Templates, MakeNewAndCopyRemapEveryReference) {
  const std::string source_shape =
      "picture|0|outer/inner|-|0\npicture|1|outer|-|0\nrich_text|2|outer/inner|0|0\n"
      "database|3|none|-|0\n";
  // ASSERT, because every later comparison rests on the fixture having exactly this shape.
  ASSERT_EQ(shape(weekly), source_shape);
  ASSERT_EQ(form(weekly), "1,2,3|3|0|3\n");
  const std::string source_content = content(weekly);
  const std::string source_settings = settings_on(weekly);
  // What a template keeps of the table: the row count, both columns and three rows, with the cells
  // of each row emptied to an empty object.
  const std::string blank_table = "3:what=What,when=When:{},{},{}";

  // The template takes the source's name with a suffix, is flagged as a template and lands beside
  // the source under the root.
  const std::string tpl = made("make_template", R"({"source_page_id":")" + weekly + R"("})");
  EXPECT_EQ(jq("[.name, .is_template, .parent_id]", call("get_node", R"({"node_id":")" + tpl + R"("})")),
            R"x(["Weekly (template)",true,")x" + root + R"("])");
  // The plain picture is the only placeholder; every reference names the template's own canvases.
  EXPECT_EQ(shape(tpl),
            "picture|0|outer/inner|-|0\npicture|1|outer|-|1\nrich_text|2|outer/inner|0|0\n"
            "database|3|none|-|0\n");
  // The same places as on the source page. Since form() looks only at canvases of the page itself,
  // this shows that the ids in the settings were rewritten to the template's own.
  EXPECT_EQ(form(tpl), "1,2,3|3|0|3\n");
  // The kept picture still has its strokes, the plain one has no document, and the note is reduced
  // to one paragraph without text.
  EXPECT_EQ(content(tpl), "picture|" + markup + "|-|-\npicture|-|-|-\nrich_text|-|" +
                              R"({"type":"doc","content":[{"type":"paragraph"}]})" + "|-\ndatabase|-|-|" +
                              blank_table + "\n");
  // The placeholder keeps only its frame and picture keys; the emptied note loses its scroll
  // offset and keeps its caption, anchored on the kept picture's copy.
  const std::string kept_copy =
      sql("SELECT id FROM canvas_instances WHERE page_id = '" + tpl + "' AND z_minor = 0");
  // Skips the first line, which belongs to the kept picture, and compares the other three: the
  // placeholder, the note and the table. The shell's output ends in a newline, so the new anchor
  // id is cut to its 36 characters.
  EXPECT_EQ(settings_on(tpl).substr(settings_on(tpl).find('\n') + 1),
            R"({"placeholder":true,"frameAppearance":"card","renderMode":"fit"})"
            "\n"
            R"({"caption":{"text":"see","anchor":")" +
                kept_copy.substr(0, 36) + R"("}})" + "\n{}\n");
  // Making the template must leave the source page as it was.
  EXPECT_EQ(content(weekly), source_content);
  EXPECT_EQ(settings_on(weekly), source_settings);

  const std::string folder = add("group", root, "Folder");
  // The new page goes under the requested parent, drops the name's suffix and is no template
  // itself.
  const std::string page =
      made("new_from_template", R"({"template_page_id":")" + tpl + R"(","parent_id":")" + folder + R"("})");
  EXPECT_EQ(jq("[.name, .is_template, .parent_id]", call("get_node", R"({"node_id":")" + page + R"("})")),
            R"(["Weekly",false,")" + folder + R"("])");
  // Placeholders stay placeholders: the page repeats the template, not the weekly page behind it.
  EXPECT_EQ(shape(page), shape(tpl));
  EXPECT_EQ(form(page), "1,2,3|3|0|3\n");
  EXPECT_EQ(content(page), content(tpl));

  const std::string empty = add("page", root, "Empty");
  // Copying canvases answers how many were copied. Unlike a template it brings the full content,
  // so the comparisons are with the source page, and it leaves the destination's own settings
  // null.
  EXPECT_EQ(call("copy_page_canvases",
                 R"({"source_page_id":")" + weekly + R"(","dest_page_id":")" + empty + R"("})"),
            "4");
  EXPECT_EQ(shape(empty), source_shape);
  EXPECT_EQ(content(empty), source_content);
  EXPECT_EQ(sql("SELECT settings IS NULL FROM nodes WHERE id = '" + empty + "'"), "1\n");
  // Checked across all four pages at once, groups included, so an id reused by any of the three
  // ways of copying would be caught.
  EXPECT_EQ(all_ids_distinct({weekly, tpl, page, empty}), "1\n");
}

TEST_F(Templates, RefusalsAndEmptyCopiesChangeNothing) {
  const std::string folder = add("group", root, "Folder");
  const std::string empty = add("page", root, "Empty");
  // The placeholder blob is stored before a template's transaction and stays; make it once here.
  made("make_template", R"({"source_page_id":")" + weekly + R"("})");
  const std::string before = dump();
  // An empty source is not an error: the answer is 0, and the page that already has canvases stays
  // exactly as it was.
  EXPECT_EQ(call("copy_page_canvases",
                 R"({"source_page_id":")" + empty + R"(","dest_page_id":")" + weekly + R"("})"),
            "0");
  EXPECT_EQ(dump(), before);
  // Well formed but naming nothing, so it passes the check that refuses abc and gets as far as the
  // lookup, which answers not found.
  const std::string unknown = "00000000-0000-0000-0000-000000000000";
  struct Case {
    std::string command;
    std::string req;
    std::string answer;
  };
  const std::vector<Case> refused{
      {"make_template", R"({"source_page_id":"abc"})", R"("invalid page reference")"},
      {"make_template", R"({"source_page_id":")" + folder + R"("})", R"("target is not a page")"},
      {"make_template", R"({"source_page_id":")" + unknown + R"("})", R"("page not found")"},
      {"new_from_template", R"({"template_page_id":"abc","parent_id":")" + folder + R"("})",
       R"("invalid reference")"},
      {"new_from_template", R"({"template_page_id":")" + unknown + R"(","parent_id":")" + folder + R"("})",
       R"("template not found")"},
      {"new_from_template", R"({"template_page_id":")" + folder + R"(","parent_id":")" + folder + R"("})",
       R"("target is not a page")"},
      {"copy_page_canvases", R"({"source_page_id":")" + weekly + R"(","dest_page_id":")" + unknown + R"("})",
       R"("page not found")"},
      {"set_template_flag", R"({"node_id":")" + folder + R"(","is_template":true})",
       R"x("node kind group is not templatable (only pages can be templates)")x"},
  };
  const std::string unchanged = dump();
  for (const auto& c : refused) EXPECT_EQ(call(c.command, c.req), c.answer) << c.command << " " << c.req;
  EXPECT_EQ(dump(), unchanged);
  // The flag command works on a page, so its refusal above was about the node's kind. It runs
  // after the dumps are compared because it does change the notebook.
  EXPECT_EQ(
      jq(".is_template", call("set_template_flag", R"({"node_id":")" + weekly + R"(","is_template":true})")),
      "true");
}

// Writes of a copy fail, one at a time and at ever later points, through the fault VFS under the
// open notebook's own connection (its cache kept small, so the copy's pages reach the log while
// it runs): each attempt answers the body's text and leaves the notebook as the sqlite3 shell
// dumped it.
TEST_F(Templates, AWriteFailingMidCopyLeavesNothingBehind) {
  SqliteFaultVfs& vfs = SqliteFaultVfs::instance();
  // The template and the empty page are made before the failing connection is put in place, so the
  // writes counted below belong to the copies alone.
  const std::string tpl = made("make_template", R"({"source_page_id":")" + weekly + R"("})");
  const std::string empty = add("page", root, "Empty");
  ASSERT_TRUE(
      t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").ok);
  auto opened = bundle::open(book);
  ASSERT_TRUE(opened) << opened.error().message();
  // The URI selects the fault VFS for this connection only; the sqlite3 shell behind dump() still
  // reads the files in the ordinary way.
  auto conn = db::open_connection(SqliteFaultVfs::uri(opened->root / "notebook.db"));
  ASSERT_TRUE(conn) << conn.error().message();
  {
    // The inner scope ends the guard before the connection is moved from.
    auto guard = db::lock_connection(*conn);
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->exec("PRAGMA cache_size = 2"));
  }
  opened->connection = std::move(*conn);
  auto& handle = *t.app().states().get<NotebookHandle>();
  // The guard from lock_active lives until the end of the statement, so the swap happens entirely
  // under the notebook lock. From here on the commands use the failing connection.
  handle.lock_active().slot().emplace(std::move(*opened));

  struct Copy {
    std::string command;
    std::string req;
  };
  const std::vector<Copy> copies{
      {"new_from_template", R"({"template_page_id":")" + tpl + R"(","parent_id":")" + root + R"("})"},
      {"copy_page_canvases", R"({"source_page_id":")" + weekly + R"(","dest_page_id":")" + empty + R"("})"},
  };
  for (const auto& c : copies) {
    // Taken anew for each copy, because the previous one ends with a successful attempt that
    // changes the notebook.
    const std::string before = dump();
    int failed = 0;
    // The first writes one by one, later ones further apart, up to the commit.
    for (int skip = 0, step = 1; skip < 5000; skip += step, step = skip < 4 ? 1 : step * 2) {
      // The skip counts run 0, 1, 2, 3, 4, 6, 10, 18, 34 and so on, the step doubling once 4 is
      // reached. Each round starts from a reset so that the failure count read below belongs to
      // this attempt.
      vfs.reset();
      vfs.fail_next(SqliteFaultVfs::Op::Write, 1, SQLITE_IOERR_WRITE, SqliteFaultVfs::Target::Wal, skip);
      const auto answer = t.call(c.command, R"({"req":)" + c.req + "}");
      // No write failed, so the copy needed no more writes than were skipped: it ran to its end,
      // has to have succeeded, and later points would add nothing. The reset also disarms the
      // fault still pending.
      if (vfs.failures(SqliteFaultVfs::Op::Write) == 0) {
        vfs.reset();
        EXPECT_TRUE(answer.ok) << c.command << " " << answer.json;
        break;
      }
      ++failed;
      EXPECT_FALSE(answer.ok) << c.command << " with write " << skip << " failed";
      EXPECT_EQ(answer.json.front(), '"') << answer.json;
      // ASSERT, because further attempts would be compared with a notebook that is already spoilt.
      // The shell is a separate process and sees only what was committed.
      ASSERT_EQ(dump(), before) << c.command << " with write " << skip << " failed: " << answer.json;
    }
    vfs.reset();
    EXPECT_GT(failed, 2) << c.command;  // the copy wrote before its commit
  }
  // The weekly page has four canvases, and only the last attempt succeeded; a failed attempt that
  // left canvases behind would push the count higher.
  EXPECT_EQ(sql("SELECT count(*) FROM canvas_instances WHERE page_id = '" + empty + "'"), "4\n");
}

}  // namespace
}  // namespace quillstow
