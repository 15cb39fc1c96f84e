// Column, row and cell edits of editable tables: what each stores, every refusal with its
// message, row numbering, the row count, and that no failure leaves a transaction open.
#include "datasets/dataset_edits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dataset_fixture.hpp"
#include "datasets/dataset_create.hpp"
#include "json/codec.hpp"

namespace quillstow::localdb {
namespace {

using test::DatasetDb;

using test::json_of;

// Runs the column, row and cell edits on tables built by create_dataset and compares each result
// and the stored state with expected text. Sheet owns a database with one spreadsheet instance and
// one dataset, and its readers query anew on each call, so they show the state after the latest
// edit. To see whether an edit updates the dataset's time, a test calls age(), then the edit, then
// touched(); without age() the creation time alone would make touched() true. Results are
// flattened to ok or the refusal's message.
template <class T>
std::string outcome(const std::expected<T, DatasetError>& r) {
  return r ? "ok" : r.error().message();
}

// An editable table with columns a (0) and b (1) and the given rows.
struct Sheet {
  // Members are set up in declaration order, and instance calls f, so f has to come first.
  DatasetDb f;
  std::string instance = f.instance("spreadsheet");
  std::string id;

  explicit Sheet(std::vector<std::string> rows = {}) {
    std::vector<NewColumn> columns = {{"a", "A", ColumnTypeHint::Text, 0},
                                      {"b", "B", ColumnTypeHint::Number, 1}};
    std::vector<json::Value> cells;
    for (const auto& r : rows) cells.push_back(json_of(r));
    id = create_dataset(f.db(), instance, "table", "paste", columns, cells)->id;
  }
  std::string row_id(int seq) const {
    return f.value<std::string>("SELECT id FROM dataset_rows WHERE dataset_id = ?1 AND seq = ?2", id, seq);
  }
  std::string rows() const {
    return f.cli("SELECT seq, cells FROM dataset_rows WHERE dataset_id = '" + id + "' ORDER BY seq;\n");
  }
  std::string columns() const {
    // Positions may repeat, so col_key settles the order of columns that share one.
    return f.cli("SELECT col_key, name, type_hint, position FROM dataset_columns WHERE dataset_id = '" + id +
                 "' ORDER BY position, col_key;\n");
  }
  std::int64_t row_count() const { return f.value("SELECT row_count FROM datasets WHERE id = ?1", id); }
  // Moves every stored time of the table to the epoch's first second, so that a touch shows.
  void age() {
    // Times are stored in seconds, so an edit in the same second as the creation could leave
    // updated_at equal and look like no touch at all.
    DatasetDb::must(
        f.db().exec("UPDATE datasets SET created_at = 1, updated_at = 1; "
                    "UPDATE dataset_rows SET created_at = 1, updated_at = 1; "
                    "UPDATE dataset_columns SET created_at = 1, updated_at = 1;"));
  }
  bool touched() const { return f.value("SELECT updated_at > 1 FROM datasets WHERE id = ?1", id) == 1; }
};

TEST(DatasetEdits, KeyAndPositionChecksComeFirst) {
  Sheet s;
  // Plain SQL gives the row a known id, so set_cell below gets a row that exists and its refusals
  // are about the key or the value.
  auto row = s.f.db().execute(
      "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) "
      "VALUES ('0190aaaa-0000-7000-8000-000000000001', ?1, 0, '{}', 1, 1)",
      s.id);
  ASSERT_TRUE(row);
  const std::string row_id = "0190aaaa-0000-7000-8000-000000000001";
  // Another connection holds the write lock: a call that got as far as BEGIN IMMEDIATE would
  // wait out the busy time-out and fail with SQLite's busy error instead.
  auto other = sqlite::Database::open(s.f.path().string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  const std::string must_match = "invalid dataset input: col_key '{}' must match ^[A-Za-z0-9_]+$";
  auto msg = [&](const std::string& key) {
    std::string m = must_match;
    return m.replace(m.find("{}"), 2, key);
  };
  // The two bytes of é are outside the pattern's ASCII letters, and the empty key fails because
  // the pattern asks for at least one character.
  for (std::string key : {"", "a-b", "a b", "\xc3\xa9", "a\"", "a.b"}) {
    EXPECT_EQ(outcome(add_column(s.f.db(), s.id, key, "n", ColumnTypeHint::Text, 0)), msg(key));
    EXPECT_EQ(outcome(delete_column(s.f.db(), s.id, key)), msg(key));
    EXPECT_EQ(outcome(rename_column(s.f.db(), s.id, key, "n")), msg(key));
    EXPECT_EQ(outcome(move_column(s.f.db(), s.id, key, 0)), msg(key));
    EXPECT_EQ(outcome(set_cell(s.f.db(), row_id, key, json::Value(1))), msg(key));
  }
  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "x", "n", ColumnTypeHint::Text, -1)),
            "invalid dataset input: col_key 'x' position must be >= 0");
  EXPECT_EQ(outcome(move_column(s.f.db(), s.id, "a", -1)),
            "invalid dataset input: col_key 'a' position must be >= 0");
  EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json_of("[]"))),
            "invalid dataset input: cells must be a JSON object");
  EXPECT_EQ(outcome(set_cell(s.f.db(), row_id, "a", json::Value(std::string(65537, 'x')))),
            "invalid dataset input: cell value exceeds 65536 bytes");
  ASSERT_TRUE(other->exec("ROLLBACK"));
}

TEST(DatasetEdits, AddColumn) {
  Sheet s({R"({"a":"x"})"});
  s.age();
  for (std::string key : {"c_10", "C7"}) {
    EXPECT_EQ(outcome(add_column(s.f.db(), s.id, key, "N " + key, ColumnTypeHint::Date, 0)), "ok");
  }
  EXPECT_TRUE(s.touched());
  // Nothing is shifted to make room: C7, a and c_10 share position 0 and are listed by byte value,
  // where capitals come before small letters.
  EXPECT_EQ(s.columns(), "C7|N C7|date|0\na|A|text|0\nc_10|N c_10|date|0\nb|B|number|1\n");
  EXPECT_EQ(s.rows(), "0|{\"a\":\"x\"}\n");  // no cell until one is set

  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "a", "again", ColumnTypeHint::Text, 5)),
            "invalid dataset input: duplicate col_key 'a'");
  EXPECT_FALSE(s.f.db().in_transaction());
  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "d", "", ColumnTypeHint::Unknown, 9)), "ok");
  // In LIKE each _ stands for one character, so this counts ids shaped like a version 7 UUID: a,
  // b, c_10, C7 and d, and none from the refused second a.
  EXPECT_EQ(
      s.f.value("SELECT count(*) FROM dataset_columns WHERE id LIKE '________-____-7___-____-____________'"),
      5);
}

TEST(DatasetEdits, At256ColumnsNoMore) {
  Sheet s;  // a and b
  // The sheet's 2 columns and these 253 make 255, so the next two calls fall on either side of the
  // limit: one brings 256, the other would bring 257.
  for (int i = 0; i < 253; ++i) {
    ASSERT_EQ(outcome(add_column(s.f.db(), s.id, "k" + std::to_string(i), "", ColumnTypeHint::Text, i)),
              "ok");
  }
  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "last", "", ColumnTypeHint::Text, 0)), "ok");  // had 255
  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "over", "", ColumnTypeHint::Text, 0)),
            "invalid dataset input: column count would exceed 256");
  EXPECT_EQ(s.f.value("SELECT count(*) FROM dataset_columns"), 256);
  EXPECT_FALSE(s.f.db().in_transaction());
}

TEST(DatasetEdits, DeleteRenameMoveColumn) {
  Sheet s({R"({"a":"x","b":1,"z":true})", R"({"b":2})", "{}"});
  s.age();
  EXPECT_EQ(outcome(delete_column(s.f.db(), s.id, "b")), "ok");
  EXPECT_TRUE(s.touched());
  // Deleting the column takes its member out of the rows; a row that held nothing else becomes {},
  // while z, which belongs to no column, stays.
  EXPECT_EQ(s.rows(), "0|{\"a\":\"x\",\"z\":true}\n1|{}\n2|{}\n");
  EXPECT_EQ(s.f.value("SELECT min(updated_at) > 1 FROM dataset_rows"), 1);  // every row rewritten
  EXPECT_EQ(s.columns(), "a|A|text|0\n");

  s.age();
  EXPECT_EQ(outcome(rename_column(s.f.db(), s.id, "a", "")), "ok");
  EXPECT_TRUE(s.touched());
  // The key is free again after the deletion, but the rows compared below show that its old values
  // do not return.
  EXPECT_EQ(outcome(add_column(s.f.db(), s.id, "b", "B", ColumnTypeHint::Text, 3)), "ok");
  EXPECT_EQ(outcome(move_column(s.f.db(), s.id, "b", 0)), "ok");
  EXPECT_EQ(outcome(move_column(s.f.db(), s.id, "a", 7)), "ok");
  // A move sets one position and leaves the other column alone: b goes from 3 to 0, then a from 0
  // to 7.
  EXPECT_EQ(s.columns(), "b|B|text|0\na||text|7\n");
  // Cells are stored under the key, not the name, so renaming and moving change no row.
  EXPECT_EQ(s.rows(), "0|{\"a\":\"x\",\"z\":true}\n1|{}\n2|{}\n");

  for (auto* op : {"delete", "rename", "move"}) {
    std::string op_s = op;
    auto r = op_s == "delete"   ? delete_column(s.f.db(), s.id, "nope")
             : op_s == "rename" ? rename_column(s.f.db(), s.id, "nope", "x")
                                : move_column(s.f.db(), s.id, "nope", 1);
    // nope is a well-formed key, so it passes the key check and is refused because no stored
    // column has it.
    EXPECT_EQ(outcome(r), "column not found: nope") << op;
    EXPECT_FALSE(s.f.db().in_transaction());
  }
}

TEST(DatasetEdits, RowNumbering) {
  Sheet s;
  auto append = [&](const std::string& cells) {
    auto r = append_row(s.f.db(), s.id, json_of(cells));
    EXPECT_TRUE(r) << outcome(r);
    return r.value_or("");
  };
  auto seq_of = [&](const std::string& row) {
    return s.f.value("SELECT seq FROM dataset_rows WHERE id = ?1", row);
  };
  EXPECT_EQ(seq_of(append("{}")), 0);
  EXPECT_EQ(seq_of(append(R"({"a":"x"})")), 1);
  auto third = append(R"({"zz":1,"a":"y"})");  // names are not compared with the columns
  EXPECT_EQ(seq_of(third), 2);
  EXPECT_EQ(s.row_count(), 3);
  EXPECT_TRUE(uuid::is_canonical(third));

  // Deleting the last row hands its number out again; a gap in the middle stays.
  EXPECT_EQ(outcome(delete_row(s.f.db(), third)), "ok");
  EXPECT_EQ(s.row_count(), 2);
  // The next number is the highest in use plus 1: with 0 and 1 left it is 2.
  EXPECT_EQ(seq_of(append("{}")), 2);
  EXPECT_EQ(outcome(delete_row(s.f.db(), s.row_id(1))), "ok");
  EXPECT_EQ(s.row_count(), 2);
  // Rows 0 and 2 are left, so the new number is 3 although the count is 2; numbering by the count
  // would give 2 twice. Blanks in the given text are not stored, but b stays before a.
  EXPECT_EQ(seq_of(append(R"( { "b" : 1.5 , "a" : "p" } )")), 3);
  EXPECT_EQ(s.row_count(), 3);
  EXPECT_EQ(s.rows(), "0|{}\n2|{}\n3|{\"b\":1.5,\"a\":\"p\"}\n");
  EXPECT_EQ(outcome(delete_row(s.f.db(), "0190aaaa-0000-7000-8000-00000000ffff")),
            "row not found: 0190aaaa-0000-7000-8000-00000000ffff");
  EXPECT_EQ(s.row_count(), 3);
}

TEST(DatasetEdits, AppendRowCells) {
  Sheet s;
  for (const char* bad : {"[]", "\"text\"", "null", "12"}) {
    EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json_of(bad))),
              "invalid dataset input: cells must be a JSON object")
        << bad;
  }
  json::Object big;
  big.insert("ok", json::Value(std::string(65536, 'x')));
  big.insert("big", json::Value(std::string(65537, 'x')));
  big.insert("big2", json::Value(std::string(70000, 'x')));
  // ok is exactly at the limit, big one byte over and big2 far over; the first member that does
  // not fit is the one named.
  EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json::Value(big))),
            "invalid dataset input: cell 'big' exceeds 65536 bytes");
  json::Object nan;
  nan.insert("a", json::Value(std::nan("")));
  // NaN has no JSON text, so it does not count as fitting and gets the size message although it is
  // not long.
  EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json::Value(nan))),
            "invalid dataset input: cell 'a' exceeds 65536 bytes");
  json::Object fits;
  fits.insert("a", json::Value(std::string(65536, 'x')));
  EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json::Value(fits))), "ok");
  EXPECT_EQ(s.row_count(), 1);
}

TEST(DatasetEdits, SetCell) {
  Sheet s({R"({"b":1,"z":"other"})", "{}"});
  const auto row = s.row_id(0);
  s.age();
  EXPECT_EQ(outcome(set_cell(s.f.db(), row, "a", json::Value("12"))), "ok");  // text stays text
  EXPECT_TRUE(s.touched());
  EXPECT_EQ(outcome(set_cell(s.f.db(), row, "b", json::Value())), "ok");  // null keeps the member
  // A nested value set this way stays JSON inside the cells; it does not become a string holding
  // its text.
  EXPECT_EQ(outcome(set_cell(s.f.db(), s.row_id(1), "b", json_of(R"({"n":[1,"é\"\\"]})"))), "ok");
  EXPECT_EQ(s.rows(), "0|{\"b\":null,\"z\":\"other\",\"a\":\"12\"}\n1|{\"b\":{\"n\":[1,\"é\\\"\\\\\"]}}\n");
  EXPECT_EQ(s.f.value<std::string>("SELECT json_type(cells, '$.a') FROM dataset_rows WHERE id = ?1", row),
            "text");

  // z is a member of this row but not a column: the columns decide what may be set, not the
  // members already there.
  EXPECT_EQ(outcome(set_cell(s.f.db(), row, "z", json::Value(1))),
            "invalid dataset input: col_key 'z' is not a column of this dataset");
  EXPECT_EQ(outcome(set_cell(s.f.db(), "0190aaaa-0000-7000-8000-00000000ffff", "a", json::Value(1))),
            "row not found: 0190aaaa-0000-7000-8000-00000000ffff");
  EXPECT_EQ(outcome(set_cell(s.f.db(), row, "a", json::Value(std::string(65536, 'y')))), "ok");
  EXPECT_EQ(outcome(set_cell(s.f.db(), row, "a", json::Value(std::nan("")))),
            "invalid dataset input: cell value exceeds 65536 bytes");
  EXPECT_FALSE(s.f.db().in_transaction());
}

TEST(DatasetEdits, ImportedTablesAndMissingDatasetsAreRefused) {
  DatasetDb f;
  auto instance = f.instance("database");
  std::vector<NewColumn> columns = {{"a", "A", ColumnTypeHint::Text, 0}};
  std::vector<json::Value> rows = {json_of(R"({"a":"x"})")};
  auto rec = create_dataset(f.db(), instance, "table", "csv", columns, rows);
  ASSERT_TRUE(rec);
  const auto row = f.value<std::string>("SELECT id FROM dataset_rows");
  // The calls below refuse by the kind of the instance, even when given just a row id from which
  // the dataset and instance must be found. Their arguments are otherwise valid, so no other check
  // answers first.
  const std::string not_editable =
      "instance " + instance + " is kind 'database', not an editable 'spreadsheet'";
  EXPECT_EQ(outcome(add_column(f.db(), rec->id, "b", "", ColumnTypeHint::Text, 1)), not_editable);
  EXPECT_EQ(outcome(delete_column(f.db(), rec->id, "a")), not_editable);
  EXPECT_EQ(outcome(rename_column(f.db(), rec->id, "a", "x")), not_editable);
  EXPECT_EQ(outcome(move_column(f.db(), rec->id, "a", 3)), not_editable);
  EXPECT_EQ(outcome(append_row(f.db(), rec->id, json_of("{}"))), not_editable);
  EXPECT_EQ(outcome(delete_row(f.db(), row)), not_editable);
  EXPECT_EQ(outcome(set_cell(f.db(), row, "a", json::Value(1))), not_editable);
  EXPECT_EQ(outcome(owner_of_row(f.db(), row)), not_editable);
  EXPECT_FALSE(f.db().in_transaction());
  EXPECT_EQ(f.cli("SELECT row_count FROM datasets; SELECT cells FROM dataset_rows; "
                  "SELECT col_key || name || position FROM dataset_columns;\n"),
            "1\n{\"a\":\"x\"}\naA0\n");

  // A well-formed id that no dataset has: with no instance to judge, the missing dataset is
  // reported instead of the kind.
  const std::string missing = "0190aaaa-0000-7000-8000-00000000eeee";
  EXPECT_EQ(outcome(add_column(f.db(), missing, "b", "", ColumnTypeHint::Text, 1)),
            "dataset not found: " + missing);
  EXPECT_EQ(outcome(append_row(f.db(), missing, json_of("{}"))), "dataset not found: " + missing);
  EXPECT_EQ(outcome(owner_of_dataset(f.db(), missing)), "dataset not found: " + missing);
}

TEST(DatasetEdits, BusyDatabaseFailsWithSqlite) {
  Sheet s;
  auto other = sqlite::Database::open(s.f.path().string());
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 0"));
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  // The edit waits this many milliseconds for the lock before it gives up, which keeps the test
  // short.
  DatasetDb::must(s.f.db().exec("PRAGMA busy_timeout = 50"));
  auto r = append_row(s.f.db(), s.id, json_of("{}"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<DatasetError::Sqlite>());
  EXPECT_EQ(r.error().message(), "localdb sqlite error: database is locked");
  ASSERT_TRUE(other->exec("ROLLBACK"));
  // Once the lock is free the same connection can write again, so the failed call left nothing
  // open on it.
  EXPECT_EQ(outcome(append_row(s.f.db(), s.id, json_of("{}"))), "ok");
}

}  // namespace
}  // namespace quillstow::localdb
