// The table edit, listing and creation bodies: the new column's key, the input checks that answer
// without a notebook, a row of another table refused with everything left as the sqlite3 shell saw
// it, the listing against the shell's own ordered query (cells parsed back by jq), the tables the
// creation bodies make, their clean-up under the fault VFS, and a read-only notebook.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dataset_events.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "sqlite_fault_vfs.hpp"
#include "tag_fixture.hpp"

namespace quillstow::dataset_dispatch {
namespace {

namespace fs = std::filesystem;
using test::item_id;
using test::Lines;
using test::SqliteFaultVfs;
using test::text_of;
using Op = SqliteFaultVfs::Op;
using Target = SqliteFaultVfs::Target;

// Expected events are spelled as stream_events() builds them: stream, a space, op, a space,
// fields. A refusal is this text plus the reason word, so kFailed + "not_found" is one complete
// event.
const std::string kFailed = "quillstow.dataset_mutation_failed dataset_edit_rejected reason=";
// The trailing space separates the stream name from the op and fields that each test appends.
const std::string kDone = "quillstow.dataset_mutation ";

// What `jq -c .` makes of `text`: the parsed value written again, compact.
std::string jq(const std::string& text) {
  // jq ends its output with a newline and prints one line per input value. Dropping the last
  // newline means n values come back with n - 1 newlines, which the listing test counts on.
  std::string out = test::run("jq -c .", text).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Fixture for the edit bodies. It opens no notebook by itself: a test calls open_book(), or opens
// one by hand, or deliberately leaves the handle empty. `page` stays empty until then, so at() is
// useful only afterwards.
class DatasetEdits : public test::TagNotebook {
 protected:
  // The fault VFS is one shared instance, so a fault armed by one test would still be armed in the
  // next. Resetting on both sides also covers a test that stops early at an ASSERT.
  void SetUp() override { vfs.reset(); }
  void TearDown() override { vfs.reset(); }

  // Creates the page node that at() names as the home of new tables, so it has to run before
  // blank_table().
  void open_book(std::string_view name = "Edits.quillstow") {
    open_tags(name);
    page = item_id('a', 1);
    node(page, "page", root, "Sheets");
  }
  // The prefix has no trailing space on purpose: it matches both quillstow.dataset_mutation and
  // quillstow.dataset_mutation_failed, so an unexpected refusal shows up beside the successes.
  Lines dataset_events() const { return test::stream_events(captured, "quillstow.dataset_mutation"); }
  template <class R>
  std::string outcome(const R& r) {
    // The call under test has already run as the argument, so its events are captured by now. The
    // result reads like "ok | <event>", or just the reply when nothing was recorded. Events left
    // over from earlier calls would be joined in too, which is why tests clear `captured` after
    // their setup; clearing here lets outcome() calls follow one another.
    std::string out = text_of(r);
    for (const auto& e : dataset_events()) out += " | " + e;
    captured.clear();
    return out;
  }
  // Valid geometry by default, so a test that wants a refusal changes just the part it is about.
  command_dto::CreateEditableTableRequest at(std::string settings = "{}") const {
    return {page, 5, 6, 300, 200, 1, std::move(settings)};
  }
  // Returns the instance id of a new blank table, or "" after a recorded failure, since ASSERT
  // cannot be used in a function that returns a value. The creation event is dropped so that it
  // does not mix with the events a test compares.
  std::string blank_table() {
    auto made = create_editable_table(*handle, at());
    EXPECT_TRUE(made) << made.error();
    captured.clear();
    return made ? made->id : "";
  }
  // The keys in display order, joined by spaces and ended by the shell's newline. The inner query
  // does the ordering, and col_key breaks ties between columns at one position.
  std::string keys_of(const std::string& instance_id) {
    return cli(
        "SELECT group_concat(col_key, ' ') FROM (SELECT col_key FROM dataset_columns c JOIN datasets d ON "
        "d.id = c.dataset_id WHERE d.instance_id = '" +
        instance_id + "' ORDER BY position, col_key);");
  }
  // Position 9 lies past the 0 to 2 of a blank table. Repeated calls put several columns at 9, and
  // keys_of() then orders those by key.
  std::string add(const std::string& instance_id, const std::string& type_hint = "text",
                  std::int64_t position = 9) {
    return text_of(add_column(*handle, {instance_id, "Added", type_hint, position}));
  }

  std::string page;
  SqliteFaultVfs& vfs = SqliteFaultVfs::instance();
};

TEST_F(DatasetEdits, NextColumnKeyFollowsTheLargestNumber) {
  const std::string max = "c9223372036854775807";
  // The next key is one more than the largest number found after a lower-case c. Leading zeros and
  // a plus sign are accepted, so c01 counts as 1 and c+4 as 4, which gives c5. C5 and x9 do not
  // count, or that list would give c6 or c10. With c-3 alone numbering starts at c0, as for an
  // empty list. At the 64-bit maximum adding one would overflow, so the answer is nullopt.
  const struct {
    std::vector<std::string> keys;
    std::optional<std::string> next;
  } cases[] = {
      {{}, "c0"},
      {{"c0", "c1", "c7"}, "c8"},
      {{"c01"}, "c2"},
      {{"c-3"}, "c0"},
      {{"c+4", "x9", "c", "c-", "c1a", "C5", "c 2"}, "c5"},
      {{"c9223372036854775808", "c2"}, "c3"},  // out of range: skipped
      {{"c9223372036854775806"}, max},
      {{max, "c0"}, std::nullopt},
  };
  // The message prints the key list, because a loop failure would otherwise not tell which case it
  // was.
  for (const auto& c : cases) EXPECT_EQ(next_column_key(c.keys), c.next) << testing::PrintToString(c.keys);
}

TEST_F(DatasetEdits, AddColumnKeysAndHints) {
  open_book();
  const std::string t = blank_table();
  EXPECT_EQ(keys_of(t), "c0 c1 c2\n");
  // The hint "Number" is accepted but stored as "unknown", as the next query shows, whereas "date"
  // further down is stored as written.
  EXPECT_EQ(add(t, "Number"), "ok");
  EXPECT_EQ(dataset_events(), (Lines{kDone + "dataset_column_added instance_id=" + t + " col_key=c3"}));
  EXPECT_EQ(cli("SELECT type_hint, position, name FROM dataset_columns WHERE col_key = 'c3';"),
            "unknown|9|Added\n");
  // The key comes from the columns present now, not from a counter that remembers deleted ones.
  // Removing c3 therefore makes the next column c3 again.
  ASSERT_TRUE(delete_column(*handle, {t, "c3"}));
  EXPECT_EQ(add(t, "date"), "ok");
  EXPECT_EQ(cli("SELECT type_hint FROM dataset_columns WHERE col_key = 'c3';"), "date\n");
  // A column with no columns before it gets c0; a stored c01 counts as 1.
  exec("DELETE FROM dataset_columns;");
  EXPECT_EQ(add(t), "ok");
  EXPECT_EQ(keys_of(t), "c0\n");
  // One column is left, now with key c01 at position 9. The next column also goes to 9, so the
  // expected "c01 c2" rests on the key as tie-breaker.
  exec("UPDATE dataset_columns SET col_key = 'c01';");
  EXPECT_EQ(add(t), "ok");
  EXPECT_EQ(keys_of(t), "c01 c2\n");
  // The name of a column is indexed under a source_id that ends in # and the column key, so this
  // pattern picks out the entry of c2.
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_id LIKE '%#c2' AND field = 'name';"), "Added\n");
  // A hand-edited key at the 64-bit maximum leaves no next key: refused, nothing written.
  exec("UPDATE dataset_columns SET col_key = 'c9223372036854775807' WHERE col_key = 'c2';");
  // Both tables are kept as text, so a changed dataset row would show as well as an added column.
  const std::string before = cli("SELECT * FROM dataset_columns; SELECT * FROM datasets;");
  captured.clear();
  EXPECT_EQ(outcome(add_column(*handle, {t, "Over", "text", 0})),
            "invalid edit input | " + kFailed + "invalid_input");
  EXPECT_EQ(cli("SELECT * FROM dataset_columns; SELECT * FROM datasets;"), before);
  EXPECT_EQ(outcome(add_column(*handle, {t, "Neg", "text", -1})),
            "invalid edit input | " + kFailed + "invalid_input");
}

TEST_F(DatasetEdits, InputChecksAnswerWithoutANotebook) {
  const std::string id = item_id('b', 1);
  // No notebook is open here. If a body looked for one before checking its input, these replies
  // would read "no active notebook". Text that does not parse and JSON of the wrong type get
  // different messages, and a row is refused as soon as one member is not a scalar, even when c0
  // is fine. The calls run while the array is built, in the order written.
  const struct {
    std::expected<void, std::string> reply;
    std::string message;
  } cases[] = {
      {insert_row(*handle, {id, "{"}), "invalid row cells"},
      {insert_row(*handle, {id, ""}), "invalid row cells"},
      {insert_row(*handle, {id, "[]"}), "row cells must be a JSON object"},
      {insert_row(*handle, {id, "null"}), "row cells must be a JSON object"},
      {insert_row(*handle, {id, R"({"c0":1,"c1":[2],"c2":{}})"}), "cell value must be a scalar"},
      {update_cell(*handle, {id, id, "c0", ""}), "invalid cell value"},
      {update_cell(*handle, {id, id, "c0", "{\"a\":1}"}), "cell value must be a scalar"},
      {update_cell(*handle, {id, id, "c0", "[]"}), "cell value must be a scalar"},
  };
  // One refusal event is expected per case. They are compared as a whole after the loop, so a
  // missing or doubled event is caught too.
  Lines expected;
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(c.reply), c.message);
    expected.push_back(kFailed + "invalid_input");
  }
  EXPECT_EQ(dataset_events(), expected);
  captured.clear();
  // Well-formed input meets the missing notebook, which records nothing.
  EXPECT_EQ(outcome(insert_row(*handle, {id, "{}"})), "no active notebook");
  EXPECT_EQ(outcome(update_cell(*handle, {id, id, "c0", "null"})), "no active notebook");
  EXPECT_EQ(outcome(list_dataset(*handle, {id, std::nullopt, false})), "no active notebook");
}

TEST_F(DatasetEdits, RowsAndCellsAndTheirTargets) {
  open_book();
  const std::string t = blank_table();
  // An id has 36 characters; cutting there drops the newline of the shell's output.
  const std::string first = cli("SELECT id FROM dataset_rows ORDER BY seq LIMIT 1;").substr(0, 36);
  // The value is JSON text, not plain text: "\"42\"" stores a string in c1, while the bare 42 for
  // c0 below stores a number.
  EXPECT_EQ(outcome(update_cell(*handle, {t, first, "c1", "\"42\""})),
            "ok | " + kDone + "dataset_cell_updated instance_id=" + t + " col_key=c1");
  ASSERT_TRUE(update_cell(*handle, {t, first, "c0", "42"}));
  ASSERT_TRUE(update_cell(*handle, {t, first, "c2", "null"}));
  // The quotes tell the string from the number, null is stored as a member instead of removing it,
  // and the members stand in the order in which they were first set.
  EXPECT_EQ(cli("SELECT cells FROM dataset_rows WHERE id = '" + first + "';"),
            R"({"c1":"42","c0":42,"c2":null})"
            "\n");
  captured.clear();
  // insert_row keeps the member zz although the table has no such column. update_cell is stricter
  // and refuses zz further down.
  EXPECT_EQ(outcome(insert_row(*handle, {t, R"({"c0":"new","zz":true})"})),
            "ok | " + kDone + "dataset_row_inserted instance_id=" + t);
  // The blank rows have seq 0 to 2, so the new one gets 3, and the stored row_count rises from 3
  // to 4 with it.
  EXPECT_EQ(
      cli("SELECT seq, cells FROM dataset_rows ORDER BY seq DESC LIMIT 1; SELECT row_count FROM datasets;"),
      "3|{\"c0\":\"new\",\"zz\":true}\n4\n");
  EXPECT_EQ(outcome(update_cell(*handle, {t, first, "zz", "1"})),
            "invalid edit input | " + kFailed + "invalid_input");
  // The id is well formed but belongs to no row, which gives not_found, unlike the invalid_input
  // for an unknown column.
  EXPECT_EQ(outcome(update_cell(*handle, {t, item_id('d', 7), "c0", "1"})),
            "edit target not found | " + kFailed + "not_found");
  EXPECT_EQ(outcome(delete_row(*handle, {t, item_id('d', 7)})),
            "edit target not found | " + kFailed + "not_found");
  // The three calls run before the loop body starts, so their events pile up; they are cleared
  // afterwards instead of compared.
  for (auto r : {rename_column(*handle, {t, "c9", "x"}), delete_column(*handle, {t, "c9"}),
                 reorder_column(*handle, {t, "c9", 1})})
    EXPECT_EQ(text_of(r), "edit target not found");
  captured.clear();
  EXPECT_EQ(outcome(reorder_column(*handle, {t, "c0", -1})),
            "invalid edit input | " + kFailed + "invalid_input");
  // The cell text has 65,537 characters, one more than 65,536. The JSON itself is well formed, so
  // the refusal is about size.
  EXPECT_EQ(outcome(insert_row(*handle, {t, R"({"c0":")" + std::string(65537, 'x') + "\"}"})),
            "invalid edit input | " + kFailed + "invalid_input");
  // Targets that are no editable table.
  instance(item_id('b', 2), page, "database");
  // Neither new instance has a dataset, yet the answers differ: the "database" is refused for its
  // kind, the "spreadsheet" passes that check and fails for want of a table. An unknown id gives a
  // third message.
  instance(item_id('b', 3), page, "spreadsheet");
  EXPECT_EQ(outcome(insert_row(*handle, {item_id('b', 2), "{}"})),
            "instance is not editable | " + kFailed + "not_editable");
  EXPECT_EQ(outcome(insert_row(*handle, {item_id('e', 1), "{}"})),
            "instance not found | " + kFailed + "not_found");
  EXPECT_EQ(outcome(insert_row(*handle, {item_id('b', 3), "{}"})),
            "edit target not found | " + kFailed + "not_found");
  // An archived spreadsheet is edited like an active one.
  auto archived = instance_dispatch::archive_instance(*handle, {t, "superseded", std::nullopt});
  // The rename below means something only if the archiving really took place, hence the ASSERT.
  ASSERT_TRUE(archived) << archived.error();
  EXPECT_EQ(text_of(rename_column(*handle, {t, "c0", "Renamed"})), "ok");
  EXPECT_EQ(cli("SELECT text FROM search_index WHERE source_id LIKE '%#c0' AND field = 'name';"),
            "Renamed\n");
}

TEST_F(DatasetEdits, ARowOfAnotherTableIsRefusedAndNothingMoves) {
  open_book();
  const std::string a = blank_table();
  const std::string b = blank_table();
  // The join picks a row of table b, since both tables hold three rows each.
  const std::string b_row =
      cli("SELECT r.id FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE "
          "d.instance_id = '" +
          b + "' ORDER BY seq LIMIT 1;")
          .substr(0, 36);
  // Gives the row a value of its own, so that an edit through the wrong table would alter stored
  // text and show in the comparison.
  ASSERT_TRUE(update_cell(*handle, {b, b_row, "c0", "\"kept\""}));
  captured.clear();
  // The fixed ordering makes the output comparable as plain text. Index rows are included because
  // an edit that was refused too late could leave the tables intact and the index changed.
  const std::string state =
      "SELECT * FROM datasets ORDER BY id; SELECT * FROM dataset_rows ORDER BY id;"
      "SELECT source_kind, source_id, field, text FROM search_index ORDER BY 1, 2, 3;";
  const std::string before = cli(state);
  // The row exists, but not in table a, and the reply is the same as for a row that does not exist
  // at all.
  EXPECT_EQ(outcome(update_cell(*handle, {a, b_row, "c0", "\"moved\""})),
            "edit target not found | " + kFailed + "not_found");
  EXPECT_EQ(outcome(delete_row(*handle, {a, b_row})), "edit target not found | " + kFailed + "not_found");
  EXPECT_EQ(cli(state), before);
  EXPECT_EQ(judge_index("source_kind LIKE 'dataset%'"), "");
  // Its own instance deletes it, with its index rows, tags and metadata.
  set_text("dataset_row", b_row, "note", "gone soon");
  captured.clear();
  EXPECT_EQ(text_of(delete_row(*handle, {b, b_row})), "ok");
  EXPECT_EQ(dataset_events(), (Lines{kDone + "dataset_row_deleted instance_id=" + b}));
  // The metadata count has no filter, so the note set above would be found under whatever key it
  // was left.
  EXPECT_EQ(cli("SELECT count(*) FROM dataset_rows WHERE id = '" + b_row +
                "'; SELECT count(*) FROM item_meta;"
                "SELECT count(*) FROM search_index WHERE source_id LIKE '%" +
                b_row + "%';"),
            "0\n0\n0\n");
  EXPECT_EQ(judge_index("source_kind LIKE 'dataset%'"), "");
}

TEST_F(DatasetEdits, ListingMatchesTheShellsOrderBothWays) {
  open_book();
  // The generated rows get ids from (i * 7919) % 1500. The two numbers share no factor, so the ids
  // are unique but not in seq order: i = 1 gives 419. The insert reads the dataset id with a bare
  // SELECT, so this must be the one table in the notebook.
  const std::string t = blank_table();
  // 1,500 rows with mixed values under c1: numbers, texts, booleans, missing members.
  exec(
      "DELETE FROM dataset_rows;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1499) "
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
      "SELECT printf('d0000000-0000-4000-8000-%012x', (i * 7919) % 1500), (SELECT id FROM datasets), i, "
      "CASE i % 5 WHEN 0 THEN json_object('c1', i % 13) WHEN 1 THEN json_object('c1', 'v' || (i % 17), 'c0', "
      "'x') "
      "WHEN 2 THEN json_object('c0', i) WHEN 3 THEN json_object('c1', json('true')) "
      "ELSE json_object('c1', (i % 11) * 0.5) END, 1000, 1000 FROM n;"
      "UPDATE datasets SET row_count = 1500;");
  // Each of the five kinds of value has 300 rows. SQLite sorts NULL before numbers and numbers
  // before text, so the first 1000 ascending are 300 rows without c1 and 700 numeric ones, while
  // descending gives 300 texts and 700 numbers. It takes both directions to see the texts and the
  // missing members. Values repeat often, so the order by id within ties is tested too.
  for (const bool descending : {false, true}) {
    auto listed = list_dataset(*handle, {t, std::string("c1"), descending});
    // Two layers are checked: the call succeeded, and it found a table. A missing table is a
    // success that holds null.
    ASSERT_TRUE(listed && *listed) << text_of(listed);
    const command_dto::DatasetDto& dto = **listed;
    // row_count reports the whole table, whereas the rows sent stop at 1000.
    EXPECT_EQ(dto.dataset.row_count, 1500);
    ASSERT_EQ(dto.rows.size(), 1000u);
    // The id stays ascending in both directions; DESC applies to the cell value alone.
    const std::string shell = cli("SELECT id, cells FROM dataset_rows ORDER BY cells ->> '$.\"c1\"' " +
                                  std::string(descending ? "DESC" : "ASC") + ", id LIMIT 1000;");
    // jq reads each sent text back, and each stored one, to the same object.
    std::string ids, cells, stored_ids, stored_cells;
    for (const auto& r : dto.rows) {
      ids += r.id + "\n";
      cells += r.cells + "\n";
    }
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
      // A shell line is id|cells: 36 characters of id, the separator at index 36, and the cells
      // from 37 on.
      stored_ids += line.substr(0, 36) + "\n";
      stored_cells += line.substr(37) + "\n";
    }
    EXPECT_EQ(ids, stored_ids) << (descending ? "descending" : "ascending");
    const std::string parsed = jq(cells);
    // 1000 values leave 999 newlines once jq() has dropped the last. Without this count, two empty
    // outputs from a failed jq would compare equal.
    EXPECT_EQ(std::count(parsed.begin(), parsed.end(), '\n'), 999);
    EXPECT_EQ(parsed, jq(stored_cells));
  }
  // With no sort column the rows go by seq, so descending starts with 1499, the last one
  // generated.
  auto by_seq = list_dataset(*handle, {t, std::nullopt, true});
  ASSERT_TRUE(by_seq && *by_seq);
  EXPECT_EQ((*by_seq)->rows.front().seq, 1499);
  // Here the key c-1 ends in an internal read error, not in an input refusal.
  EXPECT_EQ(text_of(list_dataset(*handle, {t, std::string("c-1"), false})), "internal: dataset read failed");
  // No table, or no instance: null, not an error.
  instance(item_id('b', 5), page, "picture");
  for (const std::string& id : {item_id('b', 5), item_id('e', 5)}) {
    auto none = list_dataset(*handle, {id, std::nullopt, false});
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
  }
  // Covers the whole test: listing records no mutation event, not even for the failed read above.
  EXPECT_TRUE(dataset_events().empty());
}

TEST_F(DatasetEdits, CreationBodiesMakeTheirTables) {
  open_book();
  captured.clear();
  // The space after the colon matters: the settings must come back character for character, not
  // rewritten as compact JSON.
  auto blank = create_editable_table(*handle, at("{\"k\": 1}"));
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(blank->kind, "spreadsheet");
  EXPECT_EQ(blank->settings, "{\"k\": 1}");
  // The expected hash comes from sha256sum, independent of the code under test. printf %s adds no
  // newline, which would change the digest, and the event carries the first 8 hex digits.
  const std::string prefix = test::run("printf %s plinset:spreadsheet:blank:v1 | sha256sum").out.substr(0, 8);
  EXPECT_EQ(dataset_events(),
            (Lines{kDone + "dataset_created_blank page_id=" + page + " sha256_prefix=" + prefix}));
  EXPECT_EQ(cli("SELECT shape, source_kind, row_count FROM datasets;"
                "SELECT col_key, name, type_hint, position FROM dataset_columns ORDER BY position;"
                "SELECT seq, cells FROM dataset_rows ORDER BY seq;"),
            "table|paste|3\nc0|Column 1|unknown|0\nc1|Column 2|unknown|1\nc2|Column "
            "3|unknown|2\n0|{}\n1|{}\n2|{}\n");
  // A second blank table shares the blob; deleting one leaves it referenced.
  auto other = create_blank_form_target(*handle, at("{\"formTarget\":{\"ownedByForm\":true}}"));
  // The blank form target has no columns and no rows and is stored as csv, unlike the paste table
  // with three of each.
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->source_hash, blank->source_hash);
  EXPECT_EQ(cli("SELECT source_kind, row_count FROM datasets WHERE instance_id = '" + other->id +
                "';"
                "SELECT count(*) FROM dataset_columns c JOIN datasets d ON d.id = c.dataset_id WHERE "
                "d.instance_id = '" +
                other->id + "';"),
            "csv|0\n0\n");
  // The query has no filter, so a single line of output also shows that there is a single blob.
  EXPECT_EQ(cli("SELECT refcount FROM blobs;"), "2\n");
  ASSERT_TRUE(instance_dispatch::delete_instance(*handle, {blank->id}));
  EXPECT_EQ(cli("SELECT refcount FROM blobs;"), "1\n");
  captured.clear();
  // The page is valid here, so the refusal comes from the zero size alone.
  EXPECT_EQ(outcome(create_editable_table(*handle, {page, 0, 0, 0, 5, 0, "{}"})),
            "dataset width/height must be > 0 | " + kFailed + "invalid_geometry");
  // The reverse case: valid geometry with a page id that no node has.
  auto lost = at();
  lost.page_id = item_id('e', 2);
  EXPECT_EQ(outcome(create_editable_table(*handle, lost)),
            "node not found: " + lost.page_id + " | " + kFailed + "page_missing");
}

TEST_F(DatasetEdits, CopiesFromAnotherTable) {
  open_book();
  // An imported 5 x 100 table, as the shell would hold it, with a hint word it does not know.
  instance(item_id('b', 1), page, "database");
  // Positions run against the keys, 4 - i for column i, so a copy that renumbers columns by key
  // would differ. The seq values rise with gaps: 0, 15, 23 for the first three rows.
  exec(
      "INSERT INTO datasets(id, instance_id, shape, source_kind, row_count, schema_version, created_at, "
      "updated_at) "
      "VALUES ('" +
      item_id('c', 1) + "', '" + item_id('b', 1) +
      "', 'list', 'json', 100, 1, 1000, 1000);"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4) "
      "INSERT INTO dataset_columns(id, dataset_id, col_key, name, type_hint, position, created_at, "
      "updated_at) "
      "SELECT printf('f0000000-0000-4000-8000-%012x', i), '" +
      item_id('c', 1) +
      "', 'c' || i, 'Name ' || i, "
      "CASE i WHEN 3 THEN 'number' ELSE 'text' END, 4 - i, 1000, 1000 FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
      "SELECT printf('d0000000-0000-4000-8000-%012x', i), '" +
      item_id('c', 1) +
      "', i * 5 % 7 + i * 10, "
      "json_object('c0', i), 1000, 1000 FROM n;");
  const std::string columns =
      "SELECT col_key, name, type_hint, position FROM dataset_columns c JOIN datasets d ON "
      "d.id = c.dataset_id WHERE d.instance_id = '%s' ORDER BY col_key;";
  // Takes the SQL by value and fills in a copy, so the template can be used again. The text must
  // contain %s, or replace() throws.
  auto of = [&](std::string sql, const std::string& id) { return sql.replace(sql.find("%s"), 2, id); };
  // Shared by both copying bodies, so their results differ by what they do and not by the request.
  const command_dto::CreateFormTargetRequest from{{page, 0, 0, 50, 50, 0, "{}"}, item_id('b', 1)};
  captured.clear();
  auto target = create_form_target(*handle, from);
  ASSERT_TRUE(target) << target.error();
  // The event names the new instance, not the source it was made from.
  EXPECT_EQ(dataset_events(),
            (Lines{kDone + "dataset_converted page_id=" + page + " instance_id=" + target->id}));
  EXPECT_EQ(target->source_hash, std::string(64, 'a'));
  // Key, name, hint and position carry over as they are, including hints a fresh column might not
  // be given.
  EXPECT_EQ(cli(of(columns, target->id)), cli(of(columns, item_id('b', 1))));
  // A form target takes over shape, source kind and columns but starts with no rows;
  // convert_to_editable below brings the rows along.
  EXPECT_EQ(
      cli("SELECT shape, source_kind, row_count FROM datasets WHERE instance_id = '" + target->id + "';"),
      "list|json|0\n");
  auto copy = convert_to_editable(*handle, from);
  ASSERT_TRUE(copy) << copy.error();
  // The rows keep their order but are numbered afresh: 0, 15, 23 in the source become 0, 1, 2 in
  // the copy.
  EXPECT_EQ(cli("SELECT group_concat(seq || ':' || cells, ' ') FROM (SELECT seq, cells FROM dataset_rows r "
                "JOIN datasets "
                "d ON d.id = r.dataset_id WHERE d.instance_id = '" +
                copy->id + "' ORDER BY seq LIMIT 3);"),
            R"(0:{"c0":0} 1:{"c0":1} 2:{"c0":2})"
            "\n");
  EXPECT_EQ(cli("SELECT row_count FROM datasets WHERE instance_id = '" + copy->id + "';"), "100\n");
  // One blob with three references: the source, the form target and the copy. Copying a table adds
  // a reference, not another blob.
  EXPECT_EQ(cli("SELECT refcount FROM blobs;"), "3\n");

  // Sources that do not serve.
  instance(item_id('b', 2), page, "picture");
  instance(item_id('b', 3), page, "database");
  captured.clear();
  // Copies the request and swaps the source, leaving `from` unchanged for the next case.
  auto with_source = [&](std::string id) {
    auto r = from;
    r.source_instance_id = std::move(id);
    return r;
  };
  EXPECT_EQ(outcome(create_form_target(*handle, with_source(item_id('b', 2)))),
            "source is not a tabular canvas | " + kFailed + "not_editable");
  EXPECT_EQ(outcome(convert_to_editable(*handle, with_source(item_id('e', 3)))),
            "source instance not found | " + kFailed + "not_found");
  EXPECT_EQ(outcome(convert_to_editable(*handle, with_source(item_id('b', 3)))),
            "source has no dataset | " + kFailed + "not_found");
  // For this same source without a table, create_form_target answers with a store failure where
  // convert_to_editable said not_found. The equal counts show that it leaves no canvas instance
  // behind.
  const std::string count = cli("SELECT count(*) FROM canvas_instances;");
  EXPECT_EQ(outcome(create_form_target(*handle, with_source(item_id('b', 3)))),
            "dataset store failed | " + kFailed + "dataset_store_failed");
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances;"), count);
}

TEST_F(DatasetEdits, AFormTargetWhoseCopyFailsLeavesNoPartialTable) {
  // The notebook is opened by hand instead of through open_book(), because its connection has to
  // go through the fault VFS. The connection is replaced before the bundle is moved into the
  // active slot.
  bundle = copy_notebook("Copy.quillstow");
  auto opened = quillstow::bundle::open(bundle);
  ASSERT_TRUE(opened) << opened.error().message();
  auto conn = db::open_connection(SqliteFaultVfs::uri(opened->root / "notebook.db"));
  ASSERT_TRUE(conn);
  opened->connection = std::move(*conn);
  handle->lock_active().slot().emplace(std::move(*opened));
  // The root id is read from the copied notebook, and pop_back() removes the shell's newline so
  // that it can serve as a parent id.
  root = cli("SELECT id FROM nodes WHERE parent_id IS NULL;");
  root.pop_back();
  page = item_id('a', 1);
  node(page, "page", root, "Sheets");
  // Made before the fault function and trigger exist, so the source table itself is written
  // normally.
  const std::string source = blank_table();
  // SQLite ties a registered function, like a TEMP trigger, to one connection. The trigger below
  // can call this function only on the connection where it was registered.
  with_db([&](const sqlite::Database& db) {
    ASSERT_EQ(sqlite3_create_function(
                  db.handle(), "qs_fail_wal_writes", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* ctx, int, sqlite3_value**) {
                    // A lambda passed as a C callback cannot capture, so it reaches the VFS
                    // through instance(). The large count keeps the fault active beyond the copy,
                    // so that the clean-up meets it as well.
                    SqliteFaultVfs::instance().fail_next(Op::Write, 1000000, SQLITE_IOERR_WRITE, Target::Wal);
                    sqlite3_result_null(ctx);
                  },
                  nullptr, nullptr),
              SQLITE_OK);
  });
  // The second copied column arms the fault: from there every write of the WAL fails, the copy's
  // and the removal's of the new instance. The instance stays without a table, and without any
  // part of one.
  exec(
      "CREATE TEMP TRIGGER fail_copy AFTER INSERT ON main.dataset_columns WHEN NEW.col_key = 'c1' AND "
      "NEW.dataset_id NOT IN (SELECT id FROM datasets WHERE instance_id = '" +
      source +
      "') "
      "BEGIN SELECT qs_fail_wal_writes(); END;");
  // The trigger's WHEN leaves out the source's dataset, so the fault can fire only for the new
  // table, at its key c1. By then c0 has been inserted, and that partial work must not remain.
  const std::string tables = "SELECT * FROM datasets; SELECT * FROM dataset_columns;";
  const std::string before = cli(tables);
  // Both failures are reported: the reply names the store failure and then the clean-up, and the
  // reason word has its own _cleanup_failed form.
  EXPECT_EQ(outcome(create_form_target(*handle, {{page, 0, 0, 50, 50, 0, "{}"}, source})),
            "dataset store failed; cleanup failed (orphan reclaimable via reconcile) | " + kFailed +
                "dataset_store_failed_cleanup_failed");
  // At least two failed writes, one for the copy and one for the removal; a single one would mean
  // that the clean-up was not attempted against the fault.
  EXPECT_GE(vfs.failures(Op::Write), 2);
  vfs.reset();
  EXPECT_EQ(cli(tables), before);
  // The source and the new instance that could not be removed.
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances;"), "2\n");
}

TEST_F(DatasetEdits, ReadOnlyNotebook) {
  open_book();
  const std::string t = blank_table();
  instance(item_id('b', 1), page, "database");
  // The notebook is closed before the shell changes its file, and opened again so that the new
  // user_version is read.
  ASSERT_TRUE(shutdown());
  // With this user_version the notebook opens read-only, as the copying bodies' replies below say
  // outright.
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  captured.clear();
  // Table, hint and position are valid, so what fails is the write, and it is reported as internal
  // instead of as bad input.
  EXPECT_EQ(outcome(add_column(*handle, {t, "n", "text", 0})),
            "internal: dataset edit failed | " + kFailed + "internal");
  EXPECT_EQ(outcome(insert_row(*handle, {t, "{}"})),
            "internal: dataset edit failed | " + kFailed + "internal");
  // Reading still works: the three blank rows come back.
  auto listed = list_dataset(*handle, {t, std::nullopt, false});
  ASSERT_TRUE(listed && *listed);
  EXPECT_EQ((*listed)->rows.size(), 3u);
  // The blank creation bodies fail at their first write, the blob, and so give the blob store's
  // message. The two copying bodies below name the read-only state instead.
  EXPECT_EQ(outcome(create_editable_table(*handle, at())),
            "internal: blob store failed | " + kFailed + "internal");
  EXPECT_EQ(outcome(create_blank_form_target(*handle, at())),
            "internal: blob store failed | " + kFailed + "internal");
  const command_dto::CreateFormTargetRequest from{{page, 0, 0, 50, 50, 0, "{}"}, t};
  EXPECT_EQ(outcome(create_form_target(*handle, from)),
            "notebook is open read-only | " + kFailed + "internal");
  EXPECT_EQ(outcome(convert_to_editable(*handle, from)),
            "notebook is open read-only | " + kFailed + "internal");
}

}  // namespace
}  // namespace quillstow::dataset_dispatch
