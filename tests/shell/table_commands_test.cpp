// The table commands through the real dispatcher: golden reply lines from qs_invoke on a fixture
// notebook made with the sqlite3 shell, the decoding of their request records, an import after a
// drop control line and an edit session judged by the sqlite3 shell, the page's substring tests
// on the texts it matches, and the picker through the scripted open dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "command_judges.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "invoke_session.hpp"
#include "page_finds.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_text;
using test::run;
using test::shell_quote;

// Fixed ids, so that the golden lines can hold them. The table and dataset ids are also written
// out as literals in the expected reply of list_dataset, which has to change along with them.
const std::string kPage = "a0000000-0000-4000-8000-000000000001";
const std::string kTable = "b0000000-0000-4000-8000-000000000001";
const std::string kDataset = "c0000000-0000-4000-8000-000000000001";

// Gives the members without the enclosing braces, so a caller can put others in front of them. The
// width is raw text, which lets a test send any number, and settings is a string that holds JSON,
// not an object.
std::string placement(const std::string& page, std::string_view width = "300") {
  return R"("page_id":)" + json_text(page) + R"(,"x":1,"y":2,"width":)" + std::string(width) +
         R"(,"height":200,"z_index":0,"settings":"{}")";
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern is found at every position, so the loop below would never end.
  if (from.empty()) return text;
  // The search goes on behind the inserted text. That matters when the new text contains the old
  // one, as when "x":1 becomes "x":10.5 in the request table: starting again at the same place
  // would match for ever.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A new instance's generated id and times, in an answer line, as fixed words.
std::string with_instance_fixed(std::string line, const std::string& path) {
  // With -j and -r jq prints the bare value, without quotes or a newline, so the replacements
  // below can put their own quotes and commas round it.
  const std::string id = run("jq -j -r " + shell_quote(path + ".id"), line).out;
  const std::string created = run("jq -j " + shell_quote(path + ".created_at"), line).out;
  const std::string updated = run("jq -j " + shell_quote(path + ".updated_at"), line).out;
  line = replaced(line, "\"" + id + "\"", "\"ID\"");
  // The member name and the closing comma belong to the pattern, so a time is replaced only as the
  // whole value of this member and not where the same digits appear elsewhere.
  line = replaced(line, "\"created_at\":" + created + ",", "\"created_at\":T,");
  return replaced(line, "\"updated_at\":" + updated + ",", "\"updated_at\":T,");
}

// Each test gets a fresh notebook on disk and then talks to qs_invoke as a separate process, so
// the replies are the lines it really prints. The database can be read at any time with the
// sqlite3 shell through cli().
class TableCommands : public ::testing::Test {
 protected:
  // Makes the notebook with qs_invoke, then adds the fixture rows with the sqlite3 shell: a page, a
  // `database` instance with a table of two columns and two rows, one cell holding a text with a
  // quote and a non-ASCII letter.
  void SetUp() override {
    {
      // The session sits in a block of its own so that it is destroyed before the sqlite3 shell
      // writes to the same file.
      test::InvokeSession s(command(""));
      const std::string opened =
          s.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
      root = run("jq -j -r '.ok.root_nodes[0].id'", opened).out;
      // 36 characters is the length of a UUID with its hyphens. An error reply would give another
      // length and stop the set-up here, before a wrong parent gets into the fixture.
      ASSERT_EQ(root.size(), 36u) << opened;
    }
    // The rows are inserted out of order on purpose: column c1 before c0, both at position 0, and
    // the row with seq 4 before the one with seq 0. A listing in plain insertion order would fail
    // the golden line. Standard error is joined to the output so that a failed statement shows in
    // the test's message.
    const auto r =
        run("sqlite3 " + shell_quote(db().string()) + " 2>&1",
            "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES ('" +
                kPage + "', 'page', '" + root +
                "', 'Tables', '80', 1000, 1000);"
                "INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" +
                std::string(64, 'e') +
                "', 3, 1000, 1000);"
                "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
                "schema_version, created_at, updated_at) VALUES ('" +
                kTable + "', '" + kPage + "', 'database', '" + std::string(64, 'e') +
                "', 0, 0, 10, 10, '{}', 1, 1000, 1000);"
                "INSERT INTO datasets(id, instance_id, shape, source_kind, row_count, schema_version, "
                "created_at, "
                "updated_at) VALUES ('" +
                kDataset + "', '" + kTable +
                "', 'table', 'csv', 2, 1, 1000, 1001);"
                "INSERT INTO dataset_columns(id, dataset_id, col_key, name, type_hint, position, created_at, "
                "updated_at) VALUES ('f0000000-0000-4000-8000-000000000001', '" +
                kDataset +
                "', 'c1', 'Price', 'number', 0, 1000, 1000), ('f0000000-0000-4000-8000-000000000002', '" +
                kDataset +
                "', 'c0', 'Name', 'text', 0, 1000, 1000);"
                "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES "
                "('d0000000-0000-4000-8000-000000000002', '" +
                kDataset +
                "', 4, '{\"c0\":\"Ölé \\\"x\\\"\",\"c1\":2.5}', 1000, 1000),"
                "('d0000000-0000-4000-8000-000000000001', '" +
                kDataset + "', 0, '{\"c1\":-3}', 1000, 1000);");
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  // The environment is emptied and the data folder set inside the temporary one, so the settings
  // of whoever runs the test play no part. Standard error is thrown away, which leaves just the
  // reply lines to read.
  std::string command(const std::string& options) const {
    return "env -i XDG_DATA_HOME=" + shell_quote((dir / "data").string()) + " " +
           shell_quote(test::InvokeSession::program()) + " " + options + " 2>/dev/null";
  }
  // Starts the program with the notebook already open, so the first call of the test itself is the
  // one answered with id 0.
  std::unique_ptr<test::InvokeSession> session() {
    return std::make_unique<test::InvokeSession>(command("--open " + shell_quote(book.string())));
  }
  fs::path db() const { return book / "notebook.db"; }
  std::string cli(const std::string& sql) { return test::sqlite(db(), sql); }

  test::TempDir dir;
  fs::path book = dir / "Tables.quillstow";
  std::string root;
};

TEST_F(TableCommands, GoldenReplyLines) {
  // The expected ids count the calls of this test from 0, so a call added in the middle shifts all
  // the later ones. The listing judged by jq takes id 3, while the drop control line takes none.
  auto s = session();
  // Both columns have position 0 and come out with c0 first; the rows come by seq. The cells are
  // JSON text inside a JSON string, hence the doubled escapes, and the non-ASCII letters stay as
  // they are.
  EXPECT_EQ(
      s->call("list_dataset",
              R"({"req":{"instance_id":")" + kTable + R"(","sort_col_key":null,"descending":false}})"),
      R"({"id":0,"ok":{"dataset":{"id":"c0000000-0000-4000-8000-000000000001","instance_id":"b0000000-0000-4000-8000-000000000001","shape":"table","source_kind":"csv","row_count":2,"schema_version":1,"created_at":1000,"updated_at":1001},"columns":[{"col_key":"c0","name":"Name","type_hint":"text","position":0},{"col_key":"c1","name":"Price","type_hint":"number","position":0}],"rows":[{"id":"d0000000-0000-4000-8000-000000000001","seq":0,"cells":"{\"c1\":-3}"},{"id":"d0000000-0000-4000-8000-000000000002","seq":4,"cells":"{\"c0\":\"Ölé \\\"x\\\"\",\"c1\":2.5}"}]}})");
  // The page's id names no table instance, and the answer is null, not an error. Leaving out
  // sort_col_key is accepted too.
  EXPECT_EQ(s->call("list_dataset", R"({"req":{"instance_id":")" + kPage + R"(","descending":true}})"),
            R"({"id":1,"ok":null})");
  // A table without columns and rows writes its lists as [].
  const std::string target = s->call("create_blank_form_target", "{\"req\":{" + placement(kPage) + "}}");
  // A blank form has no source file, so its source_hash is the digest of this fixed text. printf
  // adds no newline, which would change the digest, and the first 64 characters are the hex digits
  // without the file mark behind them.
  const std::string blank_hash = run("printf %s plinset:spreadsheet:blank:v1 | sha256sum").out.substr(0, 64);
  EXPECT_EQ(
      with_instance_fixed(target, ".ok"),
      R"({"id":2,"ok":{"id":"ID","page_id":")" + kPage + R"(","kind":"spreadsheet","source_hash":")" +
          blank_hash +
          R"(","x":1,"y":2,"width":300,"height":200,"z_index":0,"z_minor":1,"settings":"{}","schema_version":1,"created_at":T,"updated_at":T,"group_id":null,"lifecycle":"active","lifecycle_reason":null,"lifecycle_note":null,"lifecycle_at":null}})");
  // jq keeps the quotes round the id, so it is spliced into the request without adding any.
  const std::string listed = s->call(
      "list_dataset", R"({"req":{"instance_id":)" + jq(".ok.id", target) + R"(,"descending":false}})");
  EXPECT_EQ(jq(".ok | [.columns, .rows, .dataset.row_count, .dataset.source_kind]", listed),
            R"([[],[],0,"csv"])");
  // An import's reply: the counts as plain digits after the instance.
  const fs::path csv = dir / "prices.csv";
  test::write_file(csv, "name,price\napple,1.5\npear,2\n");
  // The path has to be announced as dropped before add_dataset may read it, so this line must come
  // ahead of the call. One announcement is good for one import.
  s->send(R"({"ctl":"drop","paths":[)" + json_text(csv.string()) + "]}");
  const std::string imported =
      s->call("add_dataset", R"({"req":{"path":)" + json_text(csv.string()) + "," + placement(kPage) + "}}");
  // The source_hash of an imported table is the digest of the file's bytes, worked out here by
  // sha256sum.
  const std::string csv_hash = run("sha256sum " + shell_quote(csv.string())).out.substr(0, 64);
  EXPECT_EQ(
      with_instance_fixed(imported, ".ok.instance"),
      R"({"id":4,"ok":{"instance":{"id":"ID","page_id":")" + kPage +
          R"(","kind":"database","source_hash":")" + csv_hash +
          R"(","x":1,"y":2,"width":300,"height":200,"z_index":0,"z_minor":2,"settings":"{}","schema_version":1,"created_at":T,"updated_at":T,"group_id":null,"lifecycle":"active","lifecycle_reason":null,"lifecycle_note":null,"lifecycle_at":null},"row_count":2,"column_count":2,"rows_truncated":0,"columns_truncated":0,"cells_truncated":0}})");
  // A second import of the same drop finds its entry used up.
  EXPECT_EQ(
      s->call("add_dataset", R"({"req":{"path":)" + json_text(csv.string()) + "," + placement(kPage) + "}}"),
      R"({"id":5,"err":"dataset not from a drop event"})");
  // Every floating-point cell reads back, under python3, as the double the store holds.
  const std::string rows =
      jq("[.ok.rows[].cells]",
         s->call("list_dataset",
                 R"({"req":{"instance_id":)" + jq(".ok.instance.id", imported) + R"(,"descending":false}})"));
  // Each row's cells arrive as a string that holds JSON, so python decodes twice, the list and
  // then each entry. repr tells 2 from 2.0, which shows that the whole number stayed an integer.
  const auto judged =
      run("python3 -c 'import json,sys; rows=json.load(sys.stdin); "
          "print(\" \".join(repr(json.loads(r)[\"c1\"]) for r in rows))'",
          rows);
  EXPECT_EQ(judged.out, "1.5 2\n");
  // The same values read straight from the store. The conditions leave only the imported table:
  // the blank form has another kind, and the fixture table is excluded by its id. The inner query
  // sorts by seq before the values are joined.
  EXPECT_EQ(
      cli("SELECT group_concat(cells ->> '$.c1', ' ') FROM (SELECT cells FROM dataset_rows r JOIN datasets d "
          "ON "
          "d.id = r.dataset_id JOIN canvas_instances i ON i.id = d.instance_id WHERE i.kind = 'database' AND "
          "i.id <> '" +
          kTable + "' ORDER BY seq);"),
      "1.5 2\n");
}

TEST_F(TableCommands, RequestRecordsDecode) {
  auto s = session();
  // The opening that the rows share; each row writes the closing brace itself.
  const std::string a = R"({"req":)";
  const std::string id = json_text(kTable);
  // The fixture table is a `database` instance, which cannot be edited, so "instance is not
  // editable" shows a request that decoded and reached the body. 2.0 is refused although it is
  // whole, because the integer fields take no floating-point form. 9223372036854775808 is 2^63,
  // one more than an i64 can hold. The two insert_row requests carry the same pair of cells in
  // swapped order, and the answer follows the later one.
  const struct {
    std::string cmd;
    std::string args;
    std::string answer;  // what jq '.err // .ok' prints
  } cases[] = {
      // The array form: exact, one short, one long.
      {"add_column", a + "[" + id + R"(,"n","text",0]})", R"("instance is not editable")"},
      {"add_column", a + "[" + id + R"(,"n","text"]})",
       R"("invalid args `req` for command `add_column`: invalid length 3, expected struct AddColumnRequest with 4 elements")"},
      {"add_column", a + "[" + id + R"(,"n","text",0,1]})",
       R"("invalid args `req` for command `add_column`: invalid length 5, expected fewer elements in array")"},
      {"add_column", a + R"({"instance_id":)" + id + R"(,"name":"n","type_hint":"text","position":2.0}})",
       R"("invalid args `req` for command `add_column`: invalid type: floating point `2.0`, expected i64")"},
      {"paste_dataset", a + R"({"text":"a\n1",)" + replaced(placement(kPage), "\"x\":1", "\"x\":10.5") + "}}",
       R"("invalid args `req` for command `paste_dataset`: invalid type: floating point `10.5`, expected i64")"},
      {"paste_dataset",
       a + R"({"text":"a\n1",)" +
           replaced(placement(kPage), "\"z_index\":0", "\"z_index\":9223372036854775808") + "}}",
       R"("invalid args `req` for command `paste_dataset`: invalid value: integer `9223372036854775808`, expected i64")"},
      {"paste_dataset", a + R"({"text":"  ",)" + replaced(placement(kPage), "\"x\":1", "\"x\":-3") + "}}",
       R"("pasted data is empty")"},
      {"list_dataset", a + R"({"instance_id":)" + id + "}}",
       R"("invalid args `req` for command `list_dataset`: missing field `descending`")"},
      {"list_dataset", a + R"({"instance_id":)" + id + R"(,"descending":true}})",
       R"("c0000000-0000-4000-8000-000000000001")"},
      // A repeated member: the later value wins.
      {"insert_row", a + R"({"instance_id":)" + id + R"(,"cells":"[]","cells":"{}"}})",
       R"("instance is not editable")"},
      {"insert_row", a + R"({"instance_id":)" + id + R"(,"cells":"{}","cells":"[]"}})",
       R"("row cells must be a JSON object")"},
      {"create_form_target", a + R"({"source_instance_id":)" + id + "}}",
       R"("invalid args `req` for command `create_form_target`: missing field `page_id`")"},
      {"update_cell", "{}",
       R"("invalid args `req` for command `update_cell`: command update_cell missing required key req")"},
  };
  for (const auto& c : cases) {
    const std::string line = s->call(c.cmd, c.args);
    // Gives the refusal if there is one. An object is cut down to its dataset id, so the
    // successful listing can be compared in one short string. The quotes stay on, which is why the
    // expected answers carry them.
    const std::string got = jq(".err // (.ok | if type == \"object\" then .dataset.id else . end)", line);
    EXPECT_EQ(got, c.answer) << c.cmd << " " << c.args;
  }
}

// The fixture table refuses edits, so the session works on an editable copy made by
// convert_to_editable and checks the result in the database, not in the replies.
TEST_F(TableCommands, AnEditSessionAndThePagesTexts) {
  auto s = session();
  // An editable copy of the fixture table, edited.
  const std::string copy = s->call(
      "convert_to_editable", R"({"req":{"source_instance_id":")" + kTable + "\"," + placement(kPage) + "}}");
  const std::string t = jq(".ok.id", copy);
  // The id keeps its JSON quotes here: 36 characters and 2 quotes make 38.
  ASSERT_EQ(t.size(), 38u) << copy;
  const std::string rows =
      s->call("list_dataset", R"({"req":{"instance_id":)" + t + R"(,"descending":false}})");
  // The row with seq 0, which holds {"c1":-3} before the edits.
  const std::string first = jq(".ok.rows[0].id", rows);
  // The order counts. The new column gets the key c2, which the cell update and the inserted row
  // then use, and c1 goes last. The first row is followed from {"c1":-3} to {"c1":-3,"c2":7} and
  // ends as {"c2":7}, since deleting a column also takes its values out of the rows. value_json is
  // JSON text, so "7" is stored as a number.
  const std::string edits[][2] = {
      {"add_column", R"({"instance_id":)" + t + R"(,"name":"Stock","type_hint":"number","position":1})"},
      {"rename_column", R"({"instance_id":)" + t + R"(,"col_key":"c0","new_name":"Fruit"})"},
      {"reorder_column", R"({"instance_id":)" + t + R"(,"col_key":"c1","new_position":5})"},
      {"update_cell",
       R"({"instance_id":)" + t + R"(,"row_id":)" + first + R"(,"col_key":"c2","value_json":"7"})"},
      {"insert_row", R"({"instance_id":)" + t + R"(,"cells":"{\"c0\":\"kiwi\",\"c2\":null}"})"},
      {"delete_column", R"({"instance_id":)" + t + R"(,"col_key":"c1"})"},
  };
  for (const auto& [cmd, req] : edits)
    EXPECT_EQ(jq(".ok", s->call(cmd, "{\"req\":" + req + "}")), "null") << cmd;
  // The tail shared by the queries below. The id's double quotes become single ones, as SQL wants
  // them for a string.
  const std::string of = " FROM datasets d WHERE d.instance_id = " + replaced(t, "\"", "'");
  // The copy numbers its rows afresh, so the fixture's seq 4 is 1 here, and the inserted row
  // follows as 2. Columns c0 and c2 end at positions 0 and 1, and the copy still names csv as its
  // source.
  EXPECT_EQ(
      cli("SELECT col_key, name, type_hint, position FROM dataset_columns WHERE dataset_id = (SELECT id" +
          of +
          ") ORDER BY position, col_key;"
          "SELECT seq, cells FROM dataset_rows WHERE dataset_id = (SELECT id" +
          of +
          ") ORDER BY seq;"
          "SELECT row_count, source_kind" +
          of + ";"),
      "c0|Fruit|text|0\nc2|Stock|number|1\n"
      "0|{\"c2\":7}\n1|{\"c0\":\"Ölé \\\"x\\\"\"}\n2|{\"c0\":\"kiwi\",\"c2\":null}\n"
      "3|csv\n");
  EXPECT_EQ(
      jq(".ok", s->call("delete_row", R"({"req":{"instance_id":)" + t + R"(,"row_id":)" + first + "}}")),
      "null");
  // Deleting a row also lowers the stored row count, from 3 to 2.
  EXPECT_EQ(cli("SELECT row_count" + of + ";"), "2\n");

  // The page tests these texts by substring, lower-cased; each arrives whole in the printed string.
  const fs::path txt = dir / "notes.txt";
  test::write_file(txt, "x");
  const fs::path bad = dir / "bad.json";
  // The text breaks off after the colon, so the file has an accepted extension but cannot be
  // parsed.
  test::write_file(bad, "{\"a\":");
  // Only the broken file is announced. The missing file and the .txt file are not, and they still
  // get refusals about the file itself, so those checks come before the question whether the path
  // was dropped.
  s->send(R"({"ctl":"drop","paths":[)" + json_text(bad.string()) + "]}");
  // A row without page constants is checked by its substring alone. The settings in the fourth row
  // are 65537 spaces, one more than 64 KiB, to pass the byte cap.
  const struct {
    std::string cmd;
    std::string args;
    std::string substring;
    std::vector<std::string_view> page = {};  // the page's constants that find this refusal
  } texts[] = {
      {"add_dataset",
       R"({"req":{"path":)" + json_text((dir / "never.csv").string()) + "," + placement(kPage) + "}}",
       "unavailable"},
      {"add_dataset", R"({"req":{"path":)" + json_text(txt.string()) + "," + placement(kPage) + "}}",
       "must be .csv or .json"},
      {"add_dataset",
       R"({"req":{"path":)" + json_text(bad.string()) + "," + placement(kPage) + "}}",
       "malformed",
       {"DATASET_REJECTED", "DATASET_MALFORMED"}},
      {"paste_dataset",
       R"({"req":{"text":"a",)" +
           replaced(placement(kPage), R"("settings":"{}")",
                    R"("settings":")" + std::string(65537, ' ') + "\"") +
           "}}",
       "byte cap",
       {"BYTE_CAP"}},
      {"paste_dataset", R"({"req":{"text":" ",)" + placement(kPage) + "}}", "empty", {"DATASET_EMPTY"}},
  };
  for (const auto& c : texts) {
    const std::string line = s->call(c.cmd, c.args);
    const std::string err = run("jq -j -r '.err | ascii_downcase'", line).out;
    EXPECT_NE(err.find(c.substring), std::string::npos) << c.cmd << ": " << err;
    // Each constant is looked for in the refusal as jq prints it, quotes and original case
    // included.
    for (std::string_view name : c.page) EXPECT_TRUE(test::page_finds(name, jq(".err", line))) << c.cmd;
  }
  // This file exists and has an accepted extension, so the missing announcement is the one thing
  // left to refuse it for.
  const fs::path csv = dir / "late.csv";
  test::write_file(csv, "a\n1\n");
  const std::string late =
      s->call("add_dataset", R"({"req":{"path":)" + json_text(csv.string()) + "," + placement(kPage) + "}}");
  EXPECT_NE(jq(".err", late).find("not from a drop event"), std::string::npos) << late;
  EXPECT_TRUE(test::page_finds("NOT_FROM_DROP", jq(".err", late)));
}

// The picker in process, with the scripted dialog and the events caught.
class TablePicker : public ::testing::Test {
 protected:
  // Opens a notebook and adds a page under its root, since each pick places its table on a page.
  // The page's id is kept without quotes because placement() adds them.
  void SetUp() override {
    fs::create_directories(book);
    const auto r = t.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
    ASSERT_TRUE(r.ok) << r.json;
    const std::string root = run("jq -j -r '.root_nodes[0].id'", r.json).out;
    const auto p = t.call("insert_node", R"({"req":{"kind":"page","parent_id":")" + root +
                                             R"(","name":"P","position":{"type":"append"}}})");
    ASSERT_TRUE(p.ok) << p.json;
    page = run("jq -j -r '.id'", p.json).out;
  }
  // Keeps only the events whose op starts with "file_dialog", whatever their stream, and writes
  // the stream in front so that a wrong one would show. An event without a stream field is shown
  // under its target.
  std::vector<std::string> dialog_events() {
    std::vector<std::string> out;
    for (const auto& e : captured.events()) {
      const std::string op = e.field("op").value_or("");
      if (op.starts_with("file_dialog"))
        out.push_back(e.field("stream").value_or(e.target) + " " + op + " " + e.field("fields").value_or(""));
    }
    return out;
  }
  // Counts the entries waiting in the same allow-list that guards dropped files. A picked path is
  // entered there and taken out again when the import uses it.
  std::size_t allow_entries() { return t.app().states().get<DropEventAllowList>()->entries().size(); }
  // The dialog's answer has to be set with answer_next_dialog before this is called. The width is
  // text so that a test can send 0.
  commands::Answer pick(std::string width = "300") {
    return t.call("pick_dataset", "{\"req\":{" + placement(page, width) + "}}");
  }

  test::TempDir dir;
  fs::path book = dir / "Picked.quillstow";
  std::string page;
  test::TestApplication t;
  audit::CapturingSubscriber captured;
};

TEST_F(TablePicker, CancelPickRefuse) {
  const std::string stream = "quillstow.dataset_mutation";
  // No value stands for a cancelled dialog. The reply is null and not an error, one event records
  // it, and nothing enters the allow-list.
  t.answer_next_dialog(std::nullopt);
  EXPECT_EQ(pick().json, "null");
  EXPECT_EQ(dialog_events(),
            (std::vector<std::string>{stream + " file_dialog_cancelled kind=table source=file_dialog"}));
  EXPECT_EQ(allow_entries(), 0u);

  // Forgets the cancelled pick, so the next check sees the events of this one alone.
  captured.clear();
  const fs::path csv = dir / "picked.csv";
  test::write_file(csv, "a,b\n1,2\n");
  t.answer_next_dialog(std::vector<fs::path>{csv});
  const auto r = pick();
  ASSERT_TRUE(r.ok) << r.json;
  // A picked table answers what `add_dataset` answers, member for member.
  EXPECT_EQ(
      jq("[keys_unsorted, (.instance | keys_unsorted)]", r.json),
      R"([["instance","row_count","column_count","rows_truncated","columns_truncated","cells_truncated"],)"
      R"(["id","page_id","kind","source_hash","x","y","width","height","z_index","z_minor","settings","schema_version","created_at","updated_at","group_id","lifecycle","lifecycle_reason","lifecycle_note","lifecycle_at"]])");
  // The event carries the new instance's id as its correlator, which ties the pick to the table it
  // made.
  EXPECT_EQ(
      dialog_events(),
      (std::vector<std::string>{stream + " file_dialog_picked kind=table source=file_dialog correlator=" +
                                run("jq -j -r .instance.id", r.json).out}));
  // The import has used up the entry that the pick added, so none is left for a second one.
  EXPECT_EQ(allow_entries(), 0u);

  // Refused before the allow-list: the entry stays until it expires.
  captured.clear();
  t.answer_next_dialog(std::vector<fs::path>{csv});
  // A width of 0 is refused after the path was entered but before the import takes it out, which
  // is why one entry remains.
  EXPECT_EQ(pick("0").json, "\"dataset width/height must be > 0\"");
  EXPECT_EQ(allow_entries(), 1u);
  // Emptied by hand so that the next count starts from zero again.
  t.app().states().get<DropEventAllowList>()->entries().clear();
  // A name that is not UTF-8 names no file once it is text.
  const fs::path odd = dir / std::string("t\xff.csv");
  // The byte 0xff cannot occur in UTF-8. The file does exist under that name, yet the name changes
  // when it is turned into text, so the import finds nothing there.
  test::write_file(odd, "a\n1\n");
  t.answer_next_dialog(std::vector<fs::path>{odd});
  EXPECT_EQ(pick().json, "\"dataset source unavailable\"");
  EXPECT_EQ(allow_entries(), 1u);
  t.app().states().get<DropEventAllowList>()->entries().clear();
  // A dialog result that is a web address and not a local path is refused as a path, with a text
  // of its own.
  t.answer_next_dialog(std::vector<fs::path>{"https://example.com/a.csv"});
  EXPECT_EQ(pick().json, "\"invalid picked path\"");
  // Covers the three refused picks since the last clear: a pick that does not end in an import
  // leaves no event.
  EXPECT_TRUE(dialog_events().empty());

  // With no notebook open the dialog still shows; the entry is used up by the body.
  ASSERT_TRUE(
      t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").ok);
  // The file is a good one and the width is valid, so the closed notebook is the only reason left
  // for a refusal.
  t.answer_next_dialog(std::vector<fs::path>{csv});
  const std::string closed = pick().json;
  EXPECT_EQ(closed, "\"no active notebook\"");
  EXPECT_TRUE(test::page_finds("NO_ACTIVE_NOTEBOOK", closed));
  // Unlike the refusal for a width of 0, this one comes after the entry was taken out, so nothing
  // has to be cleared.
  EXPECT_EQ(allow_entries(), 0u);
  EXPECT_TRUE(dialog_events().empty());
}

}  // namespace
}  // namespace quillstow
