// Dataset creation: what is stored (judged by the sqlite3 shell and jq), each refusal with its
// message, and that a refusal or a failure leaves nothing behind.
#include "datasets/dataset_create.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/uuid.hpp"
#include "dataset_fixture.hpp"
#include "datasets/ingest.hpp"
#include "json/codec.hpp"

namespace quillstow::localdb {
namespace {

using test::DatasetDb;

using test::json_of;

// Creates datasets in a fresh DatasetDb and compares the returned record or refusal, and the
// stored rows, with expected text. Columns and rows come from the ingest functions or from lists
// built by hand. Stored data is read back mostly through the sqlite3 shell, which prints one row
// per line with its columns parted by |, and ingested cells must match jq's compact text byte for
// byte. Refusals are compared by message, and the tables or the transaction state are then looked
// at for leftovers.
std::string error_text(const std::expected<DatasetRecord, DatasetError>& r) {
  return r ? "ok" : r.error().message();
}

// The stored cells of a dataset in `seq` order, one per line, as the sqlite3 shell reads them.
std::string stored_cells(const DatasetDb& f, const std::string& dataset_id) {
  return f.cli("SELECT cells FROM dataset_rows WHERE dataset_id = '" + dataset_id + "' ORDER BY seq;\n");
}

// `jq -c` over a stream of JSON texts: one compact object per line, members in written order.
std::string jq_compact(const std::string& objects) {
  auto r = test::run("jq -c .", objects);
  // An ASSERT returns without a value, which a function returning a string does not allow, so a
  // failed jq is only recorded here.
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

TEST(DatasetCreate, IngestedCsvIsStoredAsJqWritesIt) {
  DatasetDb f;
  auto instance = f.instance("database");
  // No delimiter is given: the text has 20 semicolons, no comma and one tab, so it has to be split
  // at the semicolons.
  auto table = ingest::ingest_csv(
      "city; pop ;founded;capital;note\n"
      "Oslo;709037;1040-01-01;TRUE;\"say \"\"hej\"\"\"\n"
      "Bergen;-2.5e-3;1070-01-01;false;\n"
      "  ;1.25;1070-01-01 x;true;tab\there\n"
      ";;;;\n",
      true);
  ASSERT_TRUE(table);
  auto rec = create_dataset(f.db(), instance, table->shape, "csv", table->columns, table->rows);
  ASSERT_TRUE(rec) << rec.error().message();

  // An empty or blank field gives no member rather than a null: Bergen has no c4, the third row no
  // c0, and the line of bare semicolons is still a row, {}. Numbers are stored by value, so
  // -2.5e-3 reads -0.0025.
  EXPECT_EQ(stored_cells(f, rec->id),
            jq_compact(R"({ "c0": "Oslo", "c1": 709037, "c2": "1040-01-01", "c3": true, "c4": "say \"hej\"" }
                          { "c0": "Bergen", "c1": -0.0025, "c2": "1070-01-01", "c3": false }
                          { "c1": 1.25, "c2": "1070-01-01 x", "c3": true, "c4": "tab\there" }
                          {})"));
  // Keys are c plus the column's index. A hint need not fit every value: founded counts as a date
  // column although one of its three values is 1070-01-01 x.
  EXPECT_EQ(f.cli("SELECT col_key, name, type_hint, position FROM dataset_columns WHERE dataset_id = '" +
                  rec->id + "' ORDER BY position;\n"),
            "c0|city|text|0\nc1|pop|number|1\nc2|founded|date|2\nc3|capital|boolean|3\nc4|note|text|4\n");
  EXPECT_EQ(f.cli("SELECT shape, source_kind, row_count, schema_version, created_at = updated_at, "
                  "created_at >= unixepoch() - 60 FROM datasets;\n"),
            "table|csv|4|1|1|1\n");
}

TEST(DatasetCreate, IngestedJsonKeepsMemberOrder) {
  DatasetDb f;
  auto instance = f.instance("spreadsheet");
  // Columns are numbered by first appearance across the objects: b is c0, a is c1, n is c2, and c,
  // first met in the second object, is c3. The null n takes up a column but leaves no member in
  // the row.
  auto table = ingest::ingest_json(
      R"([{"b":"x","a":1,"n":null},{"a":[1,{"z":"é","y":null}],"c":{"q":true}},{"c":"\u0001\"\\"}])");
  ASSERT_TRUE(table);
  auto rec = create_dataset(f.db(), instance, "table", "json", table->columns, table->rows);
  ASSERT_TRUE(rec) << rec.error().message();
  // Arrays and objects inside a row are stored as strings that hold their compact JSON text, inner
  // nulls included.
  EXPECT_EQ(stored_cells(f, rec->id), jq_compact(R"({"c0":"x","c1":1}
      {"c1":"[1,{\"z\":\"é\",\"y\":null}]","c3":"{\"q\":true}"}
      {"c3":"\u0001\"\\"})"));
  // A column that held nothing but null is unknown; a held a number and an array, and falls back
  // to text.
  EXPECT_EQ(f.cli("SELECT group_concat(name || ':' || type_hint, ',') FROM (SELECT * FROM dataset_columns "
                  "ORDER BY position);\n"),
            "b:text,a:text,n:unknown,c:text\n");
}

TEST(DatasetCreate, RecordAndRowNumbering) {
  DatasetDb f;
  auto instance = f.instance("spreadsheet");
  std::vector<NewColumn> columns = {{"k", "K", ColumnTypeHint::Number, 7},
                                    {"j", "", ColumnTypeHint::Unknown, 7}};
  std::vector<json::Value> rows = {json_of(R"({"k":1})"), json_of(R"({"other":"kept","k":2})"),
                                   json_of("{}")};
  auto rec = create_dataset(f.db(), instance, "list", "paste", columns, rows);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_TRUE(uuid::is_canonical(rec->id));
  // Index 14 of a canonical UUID, after 8 digits, a hyphen, 4 digits and a hyphen, is the version
  // digit.
  EXPECT_EQ(rec->id.substr(14, 1), "7");
  EXPECT_EQ(rec->instance_id, instance);
  EXPECT_EQ(rec->shape, "list");
  EXPECT_EQ(rec->source_kind, "paste");
  EXPECT_EQ(rec->row_count, 3);
  EXPECT_EQ(rec->schema_version, 1);
  EXPECT_GT(rec->created_at, 0);
  EXPECT_EQ(rec->updated_at, rec->created_at);
  // Rows numbered in the given order; cells whose keys are not columns are kept as given.
  EXPECT_EQ(f.cli("SELECT seq, cells FROM dataset_rows ORDER BY seq;\n"),
            "0|{\"k\":1}\n1|{\"other\":\"kept\",\"k\":2}\n2|{}\n");
  // Positions as received, repeats included.
  EXPECT_EQ(f.cli("SELECT col_key, position, type_hint FROM dataset_columns ORDER BY col_key;\n"),
            "j|7|unknown\nk|7|number\n");
  EXPECT_EQ(f.value("SELECT count(DISTINCT id) FROM dataset_rows WHERE length(id) = 36"), 3);
}

// A table with neither columns nor rows is accepted: the dataset is stored and both child tables
// stay empty.
TEST(DatasetCreate, EmptyTable) {
  DatasetDb f;
  auto rec = create_dataset(f.db(), f.instance("spreadsheet"), "table", "paste", {}, {});
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->row_count, 0);
  EXPECT_EQ(f.cli("SELECT count(*) FROM dataset_columns; SELECT count(*) FROM dataset_rows;\n"), "0\n0\n");
}

// Some cases hold several faults to settle which is reported. Columns are checked one after
// another, and within a column the position comes before the repeat: where the second c0 has
// position -1, the position is reported, and the bad key x y after it is not.
TEST(DatasetCreate, Refusals) {
  DatasetDb f;
  auto db_instance = f.instance("database");
  auto picture = f.instance("picture");
  const std::vector<NewColumn> good = {{"c0", "A", ColumnTypeHint::Text, 0}};
  const std::vector<json::Value> rows = {json_of("{}"), json_of(R"({"c0":1})"), json_of("[1]"), json_of("3")};
  struct Case {
    std::string name;
    std::string instance;
    std::string shape = "table";
    std::string source_kind = "csv";
    std::vector<NewColumn> columns;
    std::vector<json::Value> rows;
    std::string expected;
  } cases[] = {
      {"shape",
       db_instance,
       "grid",
       "csv",
       good,
       {},
       R"(invalid dataset input: shape 'grid' not in ["table", "list"])"},
      {"source kind",
       db_instance,
       "table",
       "xlsx",
       good,
       {},
       R"(invalid dataset input: source_kind 'xlsx' not in ["csv", "json", "paste"])"},
      {"shape before kind",
       db_instance,
       "Table",
       "xlsx",
       good,
       {},
       R"(invalid dataset input: shape 'Table' not in ["table", "list"])"},
      {"unknown instance",
       "0190aaaa-0000-7000-8000-000000000000",
       "table",
       "csv",
       good,
       {},
       "instance not found: 0190aaaa-0000-7000-8000-000000000000"},
      {"picture",
       picture,
       "table",
       "csv",
       good,
       {},
       "instance " + picture + " is kind 'picture', not a tabular (database/spreadsheet) kind"},
      {"hyphen key",
       db_instance,
       "table",
       "csv",
       {{"a-b", "", ColumnTypeHint::Text, 0}},
       {},
       "invalid dataset input: col_key 'a-b' must match ^[A-Za-z0-9_]+$"},
      {"empty key",
       db_instance,
       "table",
       "csv",
       {{"", "", ColumnTypeHint::Text, 0}},
       {},
       "invalid dataset input: col_key '' must match ^[A-Za-z0-9_]+$"},
      {"negative position",
       db_instance,
       "table",
       "csv",
       {{"c0", "", ColumnTypeHint::Text, -1}},
       {},
       "invalid dataset input: col_key 'c0' position must be >= 0"},
      {"duplicate key",
       db_instance,
       "table",
       "csv",
       {{"c0", "", ColumnTypeHint::Text, 0},
        {"c1", "", ColumnTypeHint::Text, 1},
        {"c0", "", ColumnTypeHint::Text, 2}},
       {},
       "invalid dataset input: duplicate col_key 'c0'"},
      {"first offending column decides",
       db_instance,
       "table",
       "csv",
       {{"c0", "", ColumnTypeHint::Text, 0},
        {"c0", "", ColumnTypeHint::Text, -1},
        {"x y", "", ColumnTypeHint::Text, 0}},
       {},
       "invalid dataset input: col_key 'c0' position must be >= 0"},
      {"third row an array", db_instance, "table", "csv", good, rows,
       "invalid dataset input: row 2 cells must be a JSON object"},
      {"non-finite number",
       db_instance,
       "table",
       "csv",
       good,
       {json_of("{}"), json::Value(json::Object{})},  // replaced below
       "invalid dataset input: cells serialize failed: number is not finite"},
  };
  // NaN has no JSON spelling, so json_of cannot supply this row. It is built by hand and put into
  // the last case, which must stay last when cases are added.
  json::Object nan_row;
  nan_row.insert("c0", json::Value(std::nan("")));
  cases[std::size(cases) - 1].rows[1] = json::Value(std::move(nan_row));
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(create_dataset(f.db(), c.instance, c.shape, c.source_kind, c.columns, c.rows)),
              c.expected)
        << c.name;
    // A transaction left open by one case would keep a later one from beginning its own and change
    // its message.
    EXPECT_FALSE(f.db().in_transaction()) << c.name;
  }
  // Nothing was written by any of them, not even by the one that failed after its inserts.
  EXPECT_EQ(f.cli("SELECT (SELECT count(*) FROM datasets), (SELECT count(*) FROM dataset_columns), "
                  "(SELECT count(*) FROM dataset_rows);\n"),
            "0|0|0\n");
}

TEST(DatasetCreate, SecondDatasetForAnInstance) {
  DatasetDb f;
  auto instance = f.instance("spreadsheet");
  std::vector<NewColumn> columns = {{"c0", "A", ColumnTypeHint::Text, 0}};
  std::vector<json::Value> rows = {json_of(R"({"c0":"first"})")};
  auto first = create_dataset(f.db(), instance, "table", "paste", columns, rows);
  ASSERT_TRUE(first);
  auto second = create_dataset(f.db(), instance, "table", "csv", {}, {});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is<DatasetError::AlreadyExists>());
  EXPECT_EQ(second.error().message(), "a dataset already exists for instance " + instance);
  // One line with the first call's values shows that the second call neither replaced nor extended
  // the table.
  EXPECT_EQ(f.cli("SELECT d.source_kind, d.row_count, r.cells FROM datasets d JOIN dataset_rows r "
                  "ON r.dataset_id = d.id;\n"),
            "paste|1|{\"c0\":\"first\"}\n");
}

TEST(DatasetCreate, InsertLeavesUndoingToTheCallersTransaction) {
  DatasetDb f;
  auto instance = f.instance("spreadsheet");
  ASSERT_TRUE(f.db().exec("BEGIN"));
  json::Object bad;
  bad.insert("c0", json::Value(std::numeric_limits<double>::infinity()));
  std::vector<json::Value> rows = {json_of("{}"), json::Value(std::move(bad))};
  // Row 0 is written before the infinity in row 1 fails to become JSON text, which leaves a partly
  // written table for the caller to undo.
  auto r = insert_dataset(f.db(), instance, "table", "csv", {}, rows);
  ASSERT_FALSE(r);
  EXPECT_TRUE(f.db().in_transaction());
  // The dataset row and the first row are in, uncommitted, until the caller decides.
  EXPECT_EQ(f.value("SELECT count(*) FROM dataset_rows"), 1);
  ASSERT_TRUE(f.db().exec("ROLLBACK"));
  EXPECT_EQ(f.value("SELECT count(*) FROM datasets"), 0);
  // Inside an open transaction create_dataset cannot begin its own.
  ASSERT_TRUE(f.db().exec("BEGIN"));
  auto nested = create_dataset(f.db(), instance, "table", "csv", {}, {});
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().is<DatasetError::Sqlite>());
  EXPECT_EQ(nested.error().message(),
            "localdb sqlite error: cannot start a transaction within a transaction");
  // A rollback succeeds only while a transaction is open, so the refused call must have left the
  // caller's own one alone.
  ASSERT_TRUE(f.db().exec("ROLLBACK"));
}

TEST(DatasetCreate, DeletingTheInstanceTakesTheTable) {
  DatasetDb f;
  auto instance = f.instance("database");
  auto table = ingest::ingest_csv("a,b\n1,2\n3,4\n", true);
  ASSERT_TRUE(create_dataset(f.db(), instance, "table", "csv", table->columns, table->rows));
  // Only the instance row is named; its dataset, columns and rows have to go with it, without
  // statements of their own.
  ASSERT_TRUE(f.db().execute("DELETE FROM canvas_instances WHERE id = ?1", instance));
  EXPECT_EQ(f.cli("SELECT (SELECT count(*) FROM datasets), (SELECT count(*) FROM dataset_columns), "
                  "(SELECT count(*) FROM dataset_rows);\n"),
            "0|0|0\n");
}

// Rows handed over as text take the same checks, in the same order, with the same messages as
// rows handed over as values, and a refused table leaves nothing behind either way.
TEST(DatasetCreate, RowsAsTextAreRefusedLikeRowsAsValues) {
  const std::vector<NewColumn> columns = {{"c0", "A", ColumnTypeHint::Number, 0}};
  struct Case {
    std::string name;
    std::vector<json::Value> rows;
    std::string expected;  // empty: stored
  } cases[] = {
      {"all objects", {json_of(R"({"c0":1,"x":"\u00e9\n"})"), json_of("{}"), json_of(R"({"c0":2.5})")}, ""},
      {"a row not an object",
       {json_of("{}"), json_of("[1]"), json_of("3")},
       "invalid dataset input: row 1 cells must be a JSON object"},
      {"a number with no text",
       {json_of(R"({"c0":1})"), json::Object{}, json_of(R"({"c0":2})")},
       "invalid dataset input: cells serialize failed: number is not finite"},
      {"not an object before no text",
       {json_of("{}"), json::Object{}, json_of("null")},
       "invalid dataset input: row 2 cells must be a JSON object"},
  };
  cases[2].rows[1].as_object().insert("c0", json::Value(std::numeric_limits<double>::infinity()));
  // The NaN is in row 1 and the null in row 2, yet the message is about row 2: a row that is no
  // object is reported ahead of a number with no text, wherever the two stand.
  cases[3].rows[1].as_object().insert("c0", json::Value(std::nan("")));
  for (const auto& c : cases) {
    RowTexts texts;
    // Rows that cannot be stored are taken here too and keep their place, so the refusal has to
    // come from create_dataset.
    for (const auto& row : c.rows) texts.push_back(row);
    ASSERT_EQ(texts.size(), c.rows.size()) << c.name;
    DatasetDb f;
    std::string outcomes[2];
    for (int as_text = 0; as_text < 2; ++as_text) {
      // Each round needs its own instance, because a second dataset for the same one would be
      // refused as already existing.
      auto instance = f.instance("database");
      auto rec = as_text ? create_dataset(f.db(), instance, "table", "csv", columns, texts)
                         : create_dataset(f.db(), instance, "table", "csv", columns, c.rows);
      // One string holds the message, the number of datasets and the stored rows. The queries are
      // limited to this round's instance, since the first round's table may still be in the shared
      // database.
      outcomes[as_text] =
          (rec ? std::string() : rec.error().message()) + "\n" +
          f.cli("SELECT count(*) FROM datasets WHERE instance_id = '" + instance +
                "'; SELECT r.seq, r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id "
                "WHERE d.instance_id = '" +
                instance + "' ORDER BY r.seq;\n");
    }
    EXPECT_EQ(outcomes[0], outcomes[1]) << c.name;
    // For a stored table the message is empty, so the outcome starts with a line break. What
    // follows the message is covered by comparing the two rounds.
    EXPECT_TRUE(outcomes[1].starts_with(c.expected + "\n")) << c.name << ": " << outcomes[1];
  }
}

}  // namespace
}  // namespace quillstow::localdb
