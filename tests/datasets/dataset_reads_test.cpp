// Dataset reads and copies: the listing order against the sqlite3 shell's own ORDER BY on a
// mixed-type table, column order, the reading of damaged cells, and what each copy keeps.
#include "datasets/dataset_reads.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dataset_fixture.hpp"
#include "datasets/dataset_create.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

namespace quillstow::localdb {
namespace {

using test::DatasetDb;

using test::json_of;

// Stores a dataset through create_dataset and returns its id, the handle that the listing and
// column tests work with. Each row is JSON text and is parsed first; the order of the vector is
// the creation order. Rows may carry keys that no column declares, so the single default column c0
// is enough for most tests. A failure is reported here and gives an empty id, and the calling test
// keeps running.
std::string create(DatasetDb& f, const std::string& instance, const std::vector<std::string>& rows,
                   std::vector<NewColumn> columns = {{"c0", "A", ColumnTypeHint::Text, 0}}) {
  std::vector<json::Value> cells;
  for (const auto& r : rows) cells.push_back(json_of(r));
  auto rec = create_dataset(f.db(), instance, "table", "json", columns, cells);
  // The streamed message is evaluated only when the check fails, so error() is not read from a
  // successful result.
  EXPECT_TRUE(rec) << rec.error().message();
  return rec ? rec->id : "";
}

// One id to a line with a line break after the last, which is how the sqlite3 shell prints a
// one-column result, so the two strings compare directly.
std::string ids(const std::vector<RowRecord>& rows) {
  std::string out;
  for (const auto& r : rows) out += r.id + "\n";
  return out;
}

// Takes the whole expected rather than the rows, so that a refused listing turns into its message
// and a test can check either outcome against one string.
std::string cells(const std::expected<std::vector<RowRecord>, DatasetError>& rows) {
  if (!rows) return rows.error().message();
  std::string out;
  for (const auto& r : *rows) out += (out.empty() ? "" : " ") + json::to_text(r.cells);
  return out;
}

// The shell is a separate process and sees only committed rows, so this also shows that
// create_dataset has committed before it returns.
TEST(DatasetReads, SortedListingMatchesTheShell) {
  DatasetDb f;
  // The values are picked to collide or to differ only in type: 10 and "10", true and 1, 9 twice
  // and 9.0, "B" twice, null beside a missing key. In text order [1,2] falls between "B" and "a"
  // because '[' lies between the capital and the small letters in ASCII, and {"x":1} comes after
  // "a" because '{' follows them.
  const std::vector<std::string> rows = {
      R"({"c0":10})",    R"({"c0":"10"})",    R"({"c0":9})",
      R"({"c0":"9"})",   R"({"c1":1})",       R"({"c0":null})",
      R"({"c0":true})",  R"({"c0":false})",   R"({"c0":1.5})",
      R"({"c0":-3})",    R"({"c0":"B"})",     R"({"c0":"a"})",
      R"({"c0":[1,2]})", R"({"c0":{"x":1}})", R"({"c0":""})",
      R"({"c0":9})",     R"({"c0":"é"})",     R"({"c0":1e300})",
      R"({"c0":-0.5})",  R"({"c0":9.0})",     "{}",
      R"({"c0":"B"})",   R"({"c0":1})",
  };
  auto id = create(f, f.instance("spreadsheet"), rows);
  // One row has c1 and none has nobody, so with these keys nearly every or every sort value is
  // null and the id has to settle the order.
  for (const char* key : {"c0", "c1", "nobody"}) {
    for (bool desc : {false, true}) {
      auto listed = list_rows_sorted(f.db(), id, key, desc);
      ASSERT_TRUE(listed) << listed.error().message();
      const std::string dir = desc ? "DESC" : "ASC";
      // Only the key takes the direction; id stays ascending, so ties keep creation order under
      // DESC as well. The ->> operator gives SQL NULL for a JSON null and for a missing key alike,
      // which is why those rows sort together.
      EXPECT_EQ(ids(*listed), f.cli("SELECT id FROM dataset_rows WHERE dataset_id = '" + id +
                                    "' ORDER BY cells ->> '$.\"" + key + "\"' " + dir + ", id;\n"))
          << key << " " << dir;
    }
  }
  // The same order, spelled out: missing and null first, numbers by value (true and false as 1
  // and 0), then texts bytewise (arrays and objects as their JSON text); ties by creation.
  EXPECT_EQ(
      cells(list_rows_sorted(f.db(), id, "c0", false)),
      R"({"c1":1} {"c0":null} {} {"c0":-3} {"c0":-0.5} {"c0":false} {"c0":true} {"c0":1} {"c0":1.5} )"
      R"({"c0":9} {"c0":9} {"c0":9.0} {"c0":10} {"c0":1e300} {"c0":""} {"c0":"10"} {"c0":"9"} {"c0":"B"} )"
      R"({"c0":"B"} {"c0":[1,2]} {"c0":"a"} {"c0":{"x":1}} {"c0":"é"})");
  // Without a key that anyone has, both directions give creation order.
  auto none_asc = list_rows_sorted(f.db(), id, "nobody", false);
  auto none_desc = list_rows_sorted(f.db(), id, "nobody", true);
  // nullopt means no sort key, and the rows come by seq. That the orders by id and by seq agree
  // shows that ids rise along with seq for rows created in one call.
  auto by_seq = list_rows_sorted(f.db(), id, std::nullopt, false);
  ASSERT_TRUE(none_asc && none_desc && by_seq);
  EXPECT_EQ(ids(*none_asc), ids(*by_seq));
  EXPECT_EQ(ids(*none_desc), ids(*by_seq));
}

TEST(DatasetReads, NumbersTextsAndMissing) {
  DatasetDb f;
  auto id = create(f, f.instance("spreadsheet"),
                   {R"({"c0":"10"})", R"({"c0":"9"})", R"({"c0":10})", R"({"c0":9})", "{}"});
  // The numbers compare by value, 9 before 10, but the texts compare by bytes, "10" before "9"
  // because '1' is below '9'. The row without c0 counts as null and leads.
  EXPECT_EQ(cells(list_rows_sorted(f.db(), id, "c0", false)),
            R"({} {"c0":9} {"c0":10} {"c0":"10"} {"c0":"9"})");
  EXPECT_EQ(cells(list_rows_sorted(f.db(), id, "c0", true)),
            R"({"c0":"9"} {"c0":"10"} {"c0":10} {"c0":9} {})");
  // Without a key, desc reverses the creation order, whatever the cells hold.
  EXPECT_EQ(cells(list_rows_sorted(f.db(), id, std::nullopt, true)),
            R"({} {"c0":9} {"c0":10} {"c0":"9"} {"c0":"10"})");
  // An empty key is an error, unlike nullopt, which asks for no key at all. The refused key is
  // repeated in the message unchanged, quotes and trailing blanks included.
  for (const char* bad : {"", "c-0", "c0'", "a\"b", "c0 "}) {
    EXPECT_EQ(cells(list_rows_sorted(f.db(), id, bad, false)),
              std::string("invalid dataset input: sort_col_key '") + bad + "' must match ^[A-Za-z0-9_]+$");
  }
}

TEST(DatasetReads, EqualSeqFollowsAscendingIdInBothDirections) {
  DatasetDb f;
  auto id = create(f, f.instance("spreadsheet"), {R"({"n":1})", R"({"n":2})", R"({"n":3})"});
  // The rows start with seq 0, 1 and 2. Now the first and third share 4 while the second keeps 1,
  // so the second comes first ascending and last descending. Within the tied pair n=1 stays ahead
  // of n=3 both ways, because the direction applies to seq and not to the id.
  DatasetDb::must(f.db().exec("UPDATE dataset_rows SET seq = 4 WHERE cells ->> '$.n' IN (1, 3)"));
  EXPECT_EQ(cells(list_rows_sorted(f.db(), id, std::nullopt, false)), R"({"n":2} {"n":1} {"n":3})");
  EXPECT_EQ(cells(list_rows_sorted(f.db(), id, std::nullopt, true)), R"({"n":1} {"n":3} {"n":2})");
}

TEST(DatasetReads, RowRecordsAndDamagedCells) {
  DatasetDb f;
  auto id = create(f, f.instance("spreadsheet"), {R"({"a":[1,{"b":null}]})", R"({"x":1})"});
  // A cells text that is not JSON can only get past the CHECK with checks switched off.
  DatasetDb::must(
      f.db().exec("PRAGMA ignore_check_constraints = ON; "
                  "UPDATE dataset_rows SET cells = '{not json' WHERE seq = 1; "
                  "PRAGMA ignore_check_constraints = OFF;"));
  auto rows = list_rows_sorted(f.db(), id, std::nullopt, false);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].dataset_id, id);
  EXPECT_EQ((*rows)[0].seq, 0);
  // Nested arrays, objects and nulls come back as structured JSON, not as text.
  EXPECT_EQ((*rows)[0].cells, json_of(R"({"a":[1,{"b":null}]})"));
  EXPECT_GT((*rows)[0].created_at, 0);
  // A row that has not been edited carries its creation time in both stamps. The raw UPDATE above
  // touched only the other row.
  EXPECT_EQ((*rows)[0].updated_at, (*rows)[0].created_at);
  // One unreadable cell text does not fail the listing: the row keeps its place and its seq, and
  // its cells read as null. Code that walks the cells must therefore be ready for a value that is
  // not an object.
  EXPECT_TRUE((*rows)[1].cells.is_null());
  EXPECT_EQ((*rows)[1].seq, 1);
}

TEST(DatasetReads, DatasetOfInstanceAndColumns) {
  DatasetDb f;
  auto bare = f.instance("spreadsheet");
  auto none = dataset_of_instance(f.db(), bare);
  ASSERT_TRUE(none);
  // An instance without a dataset is an ordinary answer: the call succeeds and holds an empty
  // optional. Callers have to test both levels, as rec && *rec does below.
  EXPECT_FALSE(none->has_value());

  auto instance = f.instance("database");
  // The columns are given out of order and three of them share position 1, so the listing cannot
  // pass by echoing the input.
  auto id = create(f, instance, {},
                   {{"c2", "two", ColumnTypeHint::Number, 1},
                    {"c10", "ten", ColumnTypeHint::Date, 1},
                    {"z", "zed", ColumnTypeHint::Boolean, 0},
                    {"B", "bee", ColumnTypeHint::Unknown, 1}});
  auto rec = dataset_of_instance(f.db(), instance);
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->id, id);
  EXPECT_EQ((*rec)->instance_id, instance);
  EXPECT_EQ((*rec)->source_kind, "json");
  auto cols = list_columns(f.db(), id);
  ASSERT_TRUE(cols);
  std::string listed;
  for (const auto& c : *cols)
    listed += c.col_key + ":" + c.name + ":" + c.type_hint + ":" + std::to_string(c.position) + " ";
  // Position decides first, then col_key by bytes: a capital B precedes the small letters, and c10
  // precedes c2 because '1' is below '2'.
  EXPECT_EQ(listed, "z:zed:boolean:0 B:bee:unknown:1 c10:ten:date:1 c2:two:number:1 ");
  EXPECT_EQ((*cols)[0].dataset_id, id);
  EXPECT_TRUE(uuid::is_canonical((*cols)[0].id));
  // An unknown dataset id gives an empty list and not an error.
  EXPECT_EQ(list_columns(f.db(), "no-such-dataset")->size(), 0u);
}

// A source dataset for the copy tests, along with a way to read any instance's dataset back as
// text. The member order matters: f has to be declared before source, whose initializer already
// uses it to make an instance.
struct CopySource {
  DatasetDb f;
  std::string source = f.instance("database");
  std::string id;
  CopySource() {
    // The columns are given against their positions, 4 before 2, and leave gaps between them. The
    // third row has a key x that no column declares, which shows whether a copy keeps cells whole
    // or only the declared ones.
    id = create(f, source, {R"({"c0":"first","c1":1})", R"({"c1":2})", R"({"c0":"third","x":[1]})"},
                {{"c1", "Num", ColumnTypeHint::Number, 4}, {"c0", "Name", ColumnTypeHint::Text, 2}});
    // Gaps in seq, and a type hint stored by an older build that the parser does not know.
    DatasetDb::must(
        f.db().exec("UPDATE dataset_rows SET seq = seq * 4 + (seq = 2); "
                    "PRAGMA ignore_check_constraints = ON; "
                    "UPDATE dataset_columns SET type_hint = 'integer' WHERE col_key = 'c1'; "
                    "PRAGMA ignore_check_constraints = OFF;"));
  }
  // Prints the dataset's own line, its columns by position and its rows by seq. Ids are left out
  // because a copy gets new ones; what remains can be compared as plain text.
  std::string table_of(const std::string& instance) {
    return f.cli(
        "SELECT d.shape, d.source_kind, d.row_count, d.schema_version FROM datasets d WHERE instance_id = '" +
        instance +
        "'; SELECT c.col_key, c.name, c.type_hint, c.position FROM dataset_columns c JOIN datasets d "
        "ON d.id = c.dataset_id WHERE d.instance_id = '" +
        instance +
        "' ORDER BY c.position; "
        "SELECT r.seq, r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE "
        "d.instance_id = '" +
        instance + "' ORDER BY r.seq;\n");
  }
};

TEST(DatasetCopies, FullBlankAndColumnsOnly) {
  CopySource s;
  // SQL counts a true comparison as 1, so seq * 4 + (seq = 2) has turned 0, 1, 2 into 0, 4, 9.
  EXPECT_EQ(s.f.cli("SELECT group_concat(seq) FROM dataset_rows;\n"), "0,4,9\n");
  const std::string columns = "c0|Name|text|2\nc1|Num|unknown|4\n";

  auto full_target = s.f.instance("spreadsheet");
  // The full copy keeps the cells, undeclared x included, but numbers the rows afresh as 0, 1, 2.
  // Column positions keep their gap, and the unknown hint 'integer' arrives as 'unknown', a word
  // that the parser accepts.
  auto full = copy_dataset_for_template(s.f.db(), s.source, full_target);
  ASSERT_TRUE(full && *full) << (full ? "none" : full.error().message());
  EXPECT_EQ(s.table_of(full_target),
            "table|json|3|1\n" + columns +
                "0|{\"c0\":\"first\",\"c1\":1}\n1|{\"c1\":2}\n2|{\"c0\":\"third\",\"x\":[1]}\n");
  EXPECT_EQ((*full)->instance_id, full_target);
  EXPECT_NE((*full)->id, s.id);

  auto blank_target = s.f.instance("database");
  // This copy keeps the number of rows and empties each one to {}, so row_count is still 3.
  auto blank = copy_dataset(s.f.db(), s.source, blank_target);
  ASSERT_TRUE(blank && *blank);
  EXPECT_EQ((*blank)->row_count, 3);
  EXPECT_EQ(s.table_of(blank_target), "table|json|3|1\n" + columns + "0|{}\n1|{}\n2|{}\n");

  auto cols_target = s.f.instance("spreadsheet");
  // Here no rows are carried over, and row_count has to drop to 0 with them.
  auto cols = copy_columns(s.f.db(), s.source, cols_target);
  ASSERT_TRUE(cols && *cols);
  EXPECT_EQ(s.table_of(cols_target), "table|json|0|1\n" + columns);

  // New ids everywhere; the source is untouched.
  EXPECT_EQ(s.f.value("SELECT count(DISTINCT id) FROM dataset_columns"), 8);
  // Three source rows, three full and three blank copies make 9. The 8 columns are two in each of
  // the four datasets.
  EXPECT_EQ(s.f.value("SELECT count(DISTINCT id) FROM dataset_rows"), 9);
  EXPECT_EQ(s.f.cli("SELECT group_concat(seq) FROM dataset_rows WHERE dataset_id = '" + s.id + "';\n"),
            "0,4,9\n");
}

TEST(DatasetCopies, RefusalsAndSourcesWithoutATable) {
  CopySource s;
  auto bare = s.f.instance("spreadsheet");
  auto target = s.f.instance("spreadsheet");
  // The three functions share one signature, so a single loop covers them. A source without a
  // dataset is no error: the result is an empty optional and nothing is created for the target, so
  // the same target serves all three calls and the count below stays at the source's own 1.
  for (auto copy : {copy_dataset_for_template, copy_dataset, copy_columns}) {
    auto r = copy(s.f.db(), bare, target);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  EXPECT_EQ(s.f.value("SELECT count(*) FROM datasets"), 1);

  auto picture = s.f.instance("picture");
  auto r = copy_columns(s.f.db(), s.source, picture);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "instance " + picture + " is kind 'picture', not a tabular (database/spreadsheet) kind");
  // The id is well formed but belongs to no instance, so the refusal comes from the lookup and not
  // from the form of the id.
  auto missing = copy_dataset(s.f.db(), s.source, "0190aaaa-0000-7000-8000-00000000dddd");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<DatasetError::InstanceNotFound>());
  // Copying an instance onto itself hits the rule of one dataset per instance, and the existing
  // one is not replaced.
  auto again = copy_dataset_for_template(s.f.db(), s.source, s.source);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "a dataset already exists for instance " + s.source);
  // A refusal must leave no transaction open on the connection, because SQLite refuses a BEGIN
  // inside another transaction.
  EXPECT_FALSE(s.f.db().in_transaction());
}

}  // namespace
}  // namespace quillstow::localdb
