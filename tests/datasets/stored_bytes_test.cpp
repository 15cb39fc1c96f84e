// The exact bytes an import leaves in the dataset tables. A generated table with every kind of
// cell (numbers in each written form, booleans, dates, escapes, control characters, ill-formed
// UTF-8, cut cells, nested JSON) is ingested and stored; the sqlite3 shell's reading of the
// three tables, ids and times left out, must match the digest pinned here, so any change to
// the stored form shows. Each stored row is also checked against the general JSON writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dataset_fixture.hpp"
#include "datasets/cells.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/ingest.hpp"
#include "json/writer.hpp"

namespace quillstow::localdb {
namespace {

using test::DatasetDb;

// Delimited text whose columns each exercise one cell form; `rows` data rows after a header.
std::string generated_csv(int rows) {
  std::mt19937_64 rng(7);
  const char* words[] = {"alpha",     "b\xC3\xA9ta", "\xE2\x82\xAC uro", "say \"\"hi\"\"",   "back\\slash",
                         "tab\there", "bell\x07",    "bad \xFF byte",    "\xF0\x9F\x98\x80", "line\nbreak"};
  const char* floats[] = {
      "1e20",   "1.5e-7", "0.0001",           "86400", "-0.0", "123456789012345678901", ".5",
      "2.5E+3", "1e-320", "9007199254740993", "-3.25", "0.1"};
  const char* ints[] = {"0", "007", "-42", "9223372036854775807", "-9223372036854775808", "+15"};
  std::string out = "id,amount,count,flag,day,note,mixed,sparse,,extra\n";
  for (int r = 0; r < rows; ++r) {
    std::uint64_t x = rng();
    out += std::to_string(r) + ",";
    out += floats[x % std::size(floats)] + std::string(",");
    out += ints[(x >> 8) % std::size(ints)] + std::string(",");
    out += ((x >> 16) & 1) ? "TRUE," : "false,";
    out += "20" + std::to_string(10 + (x >> 20) % 90) + "-0" + std::to_string(1 + (x >> 28) % 9) + "-1" +
           std::to_string((x >> 32) % 10) + (((x >> 36) & 1) ? "T10:00," : ",");
    out += "\"" + std::string(words[(x >> 40) % std::size(words)]) + "\",";
    out += ((x >> 44) % 3 == 0) ? "12," : ((x >> 44) % 3 == 1) ? "true," : "  padded  ,";
    out += ((x >> 48) % 4 == 0) ? std::string("x,") : std::string(",");
    out += r == 3 ? std::string(70000, 'l') + "\xC3\xA9" : std::string();
    if ((x >> 52) % 5 == 0) out += ",extra " + std::to_string(r);
    out += (x >> 56) % 2 ? "\r\n" : "\n";
  }
  return out;
}

// JSON objects with every value kind, nested ones included, and a member repeated.
std::string generated_json(int rows) {
  std::mt19937_64 rng(11);
  std::string out = "[";
  for (int r = 0; r < rows; ++r) {
    std::uint64_t x = rng();
    if (r) out += ",";
    out += R"({"n":)" + std::to_string(static_cast<std::int64_t>(x) >> 3);
    out += R"(,"u":18446744073709551615,"f":)" + std::string((x & 1) ? "1.0e2" : "-0.5");
    out += R"(,"nest":{"a":[1,2.50,"\u00e9\n",null,{"b":false}]},"nil":null,"s":"\ud83d\ude00 \/ \"q\"")";
    out += (x >> 8) % 3 == 0 ? R"(,"late":true)" : "";
    out += R"(,"n":)" + std::to_string(r) + "}";
  }
  return out + "]";
}

// The shell's reading of all three dataset tables, without ids and times.
constexpr const char* kDumpSql =
    "SELECT shape, source_kind, row_count, schema_version FROM datasets ORDER BY source_kind;\n"
    "SELECT d.source_kind, c.col_key, quote(c.name), c.type_hint, c.position FROM dataset_columns c "
    "JOIN datasets d ON d.id = c.dataset_id ORDER BY d.source_kind, c.position;\n"
    "SELECT d.source_kind, r.seq, r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id "
    "ORDER BY d.source_kind, r.seq;\n";

TEST(StoredBytes, ImportedTablesAreStoredExactlyAsPinned) {
  DatasetDb f;
  auto csv = ingest::ingest_csv(generated_csv(1500), true);
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->cells_truncated, 1u);
  auto json = ingest::ingest_json(generated_json(400));
  ASSERT_TRUE(json);
  for (auto [table, kind] : {std::pair{&*csv, "csv"}, std::pair{&*json, "json"}}) {
    auto rec =
        create_dataset(f.db(), f.instance("database"), table->shape, kind, table->columns, table->rows);
    ASSERT_TRUE(rec) << rec.error().message();
    // Each row as the general writer spells it, read back through the shell.
    std::string expected;
    for (const auto& row : table->rows) expected += json::to_text(row, json::Style::Compact) + "\n";
    EXPECT_EQ(f.cli("SELECT cells FROM dataset_rows WHERE dataset_id = '" + rec->id + "' ORDER BY seq;\n"),
              expected);
  }

  auto dump = test::run("sqlite3 -batch " + test::shell_quote(f.path().string()) + " | sha256sum", kDumpSql);
  ASSERT_EQ(dump.exit_code, 0);
  EXPECT_EQ(dump.out.substr(0, 64), "d1b58591221da74627bf078bcf59ba684fa4c974c057638f7355570c6fb3f071");
}

// Delimited-text inputs that take the reader's other roads: a byte order mark, semicolons and
// tabs, CR and CRLF line ends, quotes that open late, close early or never close, blank and
// empty lines, ragged rows, every number form, and a table past the row limit with a cut cell.
std::vector<std::string> reader_cases() {
  std::vector<std::string> cases;
  cases.push_back(
      "\xEF\xBB\xBF"
      "name;price;note\r\n"
      "\"Ann\";\"1,5\";\"she said \"\"hi\"\"; twice\"\r\n"
      "  Bob  ;2,25;\"two\r\nlines\"\r"
      "Cy;;\"ab\"cd\n"
      "Di;3;a\"b\"c\n"
      "\n\n"
      "Ed;4;\"never closed, \xE2\x82\xAC\n;5;");
  cases.push_back("a\t\tc\n1\t2\n   \t  \n\n3\t4\t5\t6\n\t\t\t\t \n");
  cases.push_back(
      "n,f,b,d\n"
      "-0,1.0,TRUE,2024-05-01T10:00\n+5,1e5,False,2024-13-45 x\n007,.5,true,2024-01-01\n"
      "9223372036854775807,5.,FALSE,2000-00-00\n-9223372036854775808,-.5e-3,tRuE,1999-12-31\n"
      "1,9223372036854775808,false,2024-05-01\n2,-9223372036854775809,true,2024-05-01T\n"
      "3,1e-400,false,2024-05-01\n");
  cases.push_back("x,y\n1,2e400\n3,inf\n4,0x10\n5,-\n6, 7 \n");
  cases.push_back("only,a,header\n");
  cases.push_back(
      "h\xFF"
      "ad,\xC3\n\xFF\xFE,\xE2\x82\n\"\xED\xA0\x80\",\xF4\x90\x80\x80\n");
  std::mt19937_64 rng(3);
  const char* words[] = {"alpha",
                         "\"quoted, comma\"",
                         "\xE6\x97\xA5\xE6\x9C\xAC",
                         "tab\tin",
                         "  lead",
                         "x\"y",
                         "\\back",
                         "\xF0\x9F\x8E\x89 party",
                         "ctl\x01"
                         "x"};
  std::string big = "id,amount,flag,day,text,sparse\n";
  for (int r = 0; r < 50003; ++r) {
    std::uint64_t x = rng();
    big += std::to_string(r) + "," + std::to_string(static_cast<std::int64_t>(x % 2000001) - 1000000) + "." +
           std::to_string((x >> 21) % 100) + "," + (((x >> 28) & 1) ? "true" : "FALSE") + ",20" +
           std::to_string(10 + (x >> 30) % 90) + "-0" + std::to_string(1 + (x >> 37) % 9) + "-2" +
           std::to_string((x >> 41) % 9) + "," + words[(x >> 45) % std::size(words)] + ",";
    if (r == 7) big += std::string(65535, 'k') + "\xC3\xA9";
    if ((x >> 50) % 4 == 0) big += "s" + std::to_string(r);
    big += (x >> 60) % 3 == 0 ? "\r\n" : "\n";
  }
  cases.push_back(std::move(big));
  return cases;
}

TEST(StoredBytes, DelimitedTextOnEveryReaderPathIsStoredAsPinned) {
  DatasetDb f;
  std::string counts;
  for (const auto& input : reader_cases()) {
    auto table = ingest::ingest_csv(input, true);
    ASSERT_TRUE(table);
    counts += std::to_string(table->rows.size()) + " " + std::to_string(table->rows_truncated) + " " +
              std::to_string(table->cells_truncated) + "\n";
    auto rec =
        create_dataset(f.db(), f.instance("database"), table->shape, "csv", table->columns, table->rows);
    ASSERT_TRUE(rec) << rec.error().message();
  }
  EXPECT_EQ(counts, "5 0 0\n4 0 0\n8 0 0\n5 0 0\n0 0 0\n2 0 0\n50000 3 1\n");
  // Instance ids are time-ordered: the datasets come in the order of the cases.
  auto dump =
      test::run("sqlite3 -batch " + test::shell_quote(f.path().string()) + " | sha256sum",
                "SELECT row_count FROM datasets ORDER BY instance_id;\n"
                "SELECT c.col_key, quote(c.name), c.type_hint, c.position FROM dataset_columns c JOIN "
                "datasets d ON d.id = c.dataset_id ORDER BY d.instance_id, c.position;\n"
                "SELECT r.seq, r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id "
                "ORDER BY d.instance_id, r.seq;\n");
  ASSERT_EQ(dump.exit_code, 0);
  EXPECT_EQ(dump.out.substr(0, 64), "fa72ba38b1169d74bf887e68af38212a2389727cb80cd22e99af71d3ca900800");
}

}  // namespace
}  // namespace quillstow::localdb
