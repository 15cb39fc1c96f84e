// Table ingest: delimited text and JSON become columns (name, key, hint) and rows of cells, as a
// table of inputs and the exact outcome, plus the row and column limits on generated files.
#include "datasets/ingest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "test_support.hpp"

namespace quillstow::localdb::ingest {
namespace {

// "c0 name:hint | c1 ...", then each row's compact JSON, then the counts that are not zero.
std::string describe(const std::expected<IngestOutcome, IngestError>& r) {
  // An error becomes text too, so one string comparison covers both outcomes.
  if (!r) return std::string("error ") + std::string(reason_word(r.error()));
  std::string out;
  for (std::size_t i = 0; i < r->columns.size(); ++i) {
    const auto& c = r->columns[i];
    if (i) out += " | ";
    out += c.col_key + " " + c.name + ":" + std::string(type_hint_word(c.type_hint));
    // A position is printed only where it differs from the index. The expected texts stay short,
    // yet a wrong position still shows.
    if (c.position != static_cast<std::int64_t>(i)) out += " @" + std::to_string(c.position);
  }
  for (const auto& row : r->rows) out += "\n" + json::to_text(row);
  if (r->shape != "table") out += "\nshape " + r->shape;
  if (r->rows_truncated) out += "\nrows_truncated " + std::to_string(r->rows_truncated);
  if (r->columns_truncated) out += "\ncolumns_truncated " + std::to_string(r->columns_truncated);
  if (r->cells_truncated) out += "\ncells_truncated " + std::to_string(r->cells_truncated);
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// A column's hint comes from its non-empty fields: they must all be numbers, all booleans or all
// dates, otherwise it is text, and a column without fields is unknown. Cells follow the hint of
// the whole column, so the 1 beside 1e400 stays the string "1". Empty fields leave no cell in the
// row.
TEST(IngestCsv, Cases) {
  // The comma wins a tie between delimiters. In "a;b" over "1,5;2,5" both marks occur twice, so
  // the header is the single field "a;b" and the row splits into 1, "5;2" and 5. The two columns
  // beyond the header are named by their place, counting from 1, while keys count from 0. In the
  // trimmed and quoted case, the blank before "2" makes its quotes part of the text, which turns
  // the whole first column to text, and the 1 above it stays a string.
  const Case cases[] = {
      {"header and typed rows", "name,age\nAnn,30\nBob,41\n",
       "c0 name:text | c1 age:number\n{\"c0\":\"Ann\",\"c1\":30}\n{\"c0\":\"Bob\",\"c1\":41}"},
      {"semicolons", "a;b\n1;x\n", "c0 a:number | c1 b:text\n{\"c0\":1,\"c1\":\"x\"}"},
      {"decimal commas outnumber semicolons", "a;b\n1,5;2,5\n",
       "c0 a;b:number | c1 Column 2:text | c2 Column 3:number\n{\"c0\":1,\"c1\":\"5;2\",\"c2\":5}"},
      {"tabs", "a\tb\n1\t2\n", "c0 a:number | c1 b:number\n{\"c0\":1,\"c1\":2}"},
      {"tab ties with commas", "a\tb,c\n", "c0 a\tb:unknown | c1 c:unknown"},
      {"header only", "x,y,z\n", "c0 x:unknown | c1 y:unknown | c2 z:unknown"},
      {"missing header names", "name,,age\nA,B,C",
       "c0 name:text | c1 Column 2:text | c2 age:text\n{\"c0\":\"A\",\"c1\":\"B\",\"c2\":\"C\"}"},
      {"longer data row widens", "a,b\n1,2,3,4\n5\n",
       "c0 a:number | c1 b:number | c2 Column 3:number | c3 Column 4:number\n"
       "{\"c0\":1,\"c1\":2,\"c2\":3,\"c3\":4}\n{\"c0\":5}"},
      {"blank line is an empty row, empty line none", "a\n1\n   \n\n2\n",
       "c0 a:number\n{\"c0\":1}\n{}\n{\"c0\":2}"},
      {"empty fields have no cell", "a,b,c\n,x,\n",
       "c0 a:unknown | c1 b:text | c2 c:unknown\n{\"c1\":\"x\"}"},
      {"trimmed and quoted", "\" a \" , b\n\" 1 \" ,\"x,\"\"y\"\"\" \n \"2\"\n",
       "c0 a:text | c1 b:text\n{\"c0\":\"1\",\"c1\":\"x,\\\"y\\\"\"}\n{\"c0\":\"\\\"2\\\"\"}"},
      {"numbers", "n\n007\n-12\n+3\n1.5\n-0\n1e3\n99999999999999999999\n",
       "c0 n:number\n{\"c0\":7}\n{\"c0\":-12}\n{\"c0\":3}\n{\"c0\":1.5}\n{\"c0\":0}\n{\"c0\":1000.0}\n"
       "{\"c0\":1e20}"},
      {"overflow makes the column text", "n\n1\n1e400\n", "c0 n:text\n{\"c0\":\"1\"}\n{\"c0\":\"1e400\"}"},
      {"infinity is text", "n\ninf\n", "c0 n:text\n{\"c0\":\"inf\"}"},
      {"booleans", "b\nTRUE\nFalse\ntrue\n", "c0 b:boolean\n{\"c0\":true}\n{\"c0\":false}\n{\"c0\":true}"},
      {"one yes makes text", "b\nTRUE\nyes\n", "c0 b:text\n{\"c0\":\"TRUE\"}\n{\"c0\":\"yes\"}"},
      {"dates", "d\n2024-05-01T10:00\n2024-13-45\n2024-05-01 x\n",
       "c0 d:date\n{\"c0\":\"2024-05-01T10:00\"}\n{\"c0\":\"2024-13-45\"}\n{\"c0\":\"2024-05-01 x\"}"},
      {"short date is text", "d\n2024-05-01\n2024-5-1\n",
       "c0 d:text\n{\"c0\":\"2024-05-01\"}\n{\"c0\":\"2024-5-1\"}"},
      {"numbers win over booleans and dates", "a,b\n1,2024-01-01\n0,2024-01-02\n",
       "c0 a:number | c1 b:date\n{\"c0\":1,\"c1\":\"2024-01-01\"}\n{\"c0\":0,\"c1\":\"2024-01-02\"}"},
      {"byte order mark dropped", "\xEF\xBB\xBFid\n1\n", "c0 id:number\n{\"c0\":1}"},
      {"leading white space kept as a blank record", "\n \na\n1",
       "c0 Column 1:text\n{\"c0\":\"a\"}\n{\"c0\":\"1\"}"},
      {"ill-formed UTF-8 becomes U+FFFD", "h\xff\na\xc3(\n",
       "c0 h\xEF\xBF\xBD:text\n{\"c0\":\"a\xEF\xBF\xBD(\"}"},
      {"only a byte order mark", "\xEF\xBB\xBF", "error empty_input"},
      {"only blanks and line breaks", " \r\n\t\f\n ", "error empty_input"},
      {"vertical tab is not white space", "\v", "c0 \v:unknown"},
      {"nothing", "", "error empty_input"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(ingest_csv(c.input, true)), c.expected) << c.name;
}

// Without a header each name comes from the column's place, and the widest record sets the number
// of columns. The short second record simply has no c1.
TEST(IngestCsv, WithoutHeaderEveryRecordIsData) {
  EXPECT_EQ(describe(ingest_csv("1,a\n2\n", false)),
            "c0 Column 1:number | c1 Column 2:text\n{\"c0\":1,\"c1\":\"a\"}\n{\"c0\":2}");
}

TEST(IngestCsv, LongCellsAreCutOnACharacterBoundary) {
  std::string euros;
  for (int i = 0; i < 23334; ++i) euros += "\u20ac";  // 70,002 bytes
  // Two cells try the limit of 65,536 bytes: the first is over it with a character lying across
  // the cut, the second is exactly as long as allowed.
  auto r = ingest_csv("t,n\n" + euros + ",1\n" + std::string(65536, 'x') + ",2\n", true);
  ASSERT_TRUE(r);
  // Only the first cell counts, so the limit itself is still allowed.
  EXPECT_EQ(r->cells_truncated, 1u);
  const std::string cut = r->rows[0].as_object()[0].second.as_string();
  // 65,536 is one more than a multiple of three, so a cut there would keep the first byte of
  // another euro sign. The cut moves back by that byte.
  EXPECT_EQ(cut.size(), 65535u);  // 21,845 whole euro signs
  EXPECT_EQ(cut, euros.substr(0, 65535));
  EXPECT_EQ(r->rows[1].as_object()[0].second.as_string().size(), 65536u);
}

// The outer value picks the columns. An array with an object in it takes the member names in order
// of first appearance; one with arrays but no object goes by place; other arrays and single
// scalars get one column called value. An outer object becomes Key and Value rows, one for each
// member. Elements that do not suit the chosen form still give a row, an empty one.
TEST(IngestJson, Cases) {
  // Hints follow the JSON types: "1" is text here, though the same field in delimited text would
  // be a number. Mixed types make the column text but leave the cells alone, so [1,"x",null] keeps
  // 1 as a number. A null gives no cell and no vote on the hint, and a nested value is stored as
  // its compact JSON text.
  const Case cases[] = {
      {"objects", R"([{"a":1},{"b":2}])", "c0 a:number | c1 b:number\n{\"c0\":1}\n{\"c1\":2}"},
      {"member order within a row", R"([{"a":1,"b":"x"},{"b":"y","a":2.5,"c":null}])",
       "c0 a:number | c1 b:text | c2 c:unknown\n{\"c0\":1,\"c1\":\"x\"}\n{\"c1\":\"y\",\"c0\":2.5}"},
      {"non-objects among objects are empty rows", R"([{"k":true},[1],3,null])",
       "c0 k:boolean\n{\"c0\":true}\n{}\n{}\n{}"},
      {"arrays", "[[1,2,3],[4]]",
       "c0 Column 1:number | c1 Column 2:number | c2 Column "
       "3:number\n{\"c0\":1,\"c1\":2,\"c2\":3}\n{\"c0\":4}"},
      {"arrays with nulls and scalars", R"([[null,"x"],"y"])",
       "c0 Column 1:unknown | c1 Column 2:text\n{\"c1\":\"x\"}\n{}"},
      {"values", R"([1,"x",null])", "c0 value:text\n{\"c0\":1}\n{\"c0\":\"x\"}\n{}"},
      {"one scalar", "\"2024-01-01\"", "c0 value:date\n{\"c0\":\"2024-01-01\"}"},
      {"one null", "null", "c0 value:unknown\n{}"},
      {"empty array", "[]", "c0 value:unknown"},
      {"empty object", "{}", "c0 Key:unknown | c1 Value:unknown"},
      {"object is key and value", R"({"b":1,"a":[1,2],"n":null,"o":{"z":1,"y":"\u00e9"}})",
       "c0 Key:text | c1 "
       "Value:text\n{\"c0\":\"b\",\"c1\":1}\n{\"c0\":\"a\",\"c1\":\"[1,2]\"}\n{\"c0\":\"n\"}\n"
       "{\"c0\":\"o\",\"c1\":\"{\\\"z\\\":1,\\\"y\\\":\\\"\xC3\xA9\\\"}\"}"},
      {"repeated member keeps the last value at the first place", R"({"a":1,"b":2,"a":3})",
       "c0 Key:text | c1 Value:number\n{\"c0\":\"a\",\"c1\":3}\n{\"c0\":\"b\",\"c1\":2}"},
      {"one empty object", "[{}]", "error no_columns"},
      {"all arrays empty", "[[],[]]", "error no_columns"},
      {"nested values become their text", R"([{"a":[1,2]}])", "c0 a:text\n{\"c0\":\"[1,2]\"}"},
      {"strings are never numbers", R"([{"a":"1"},{"a":"2"}])", "c0 a:text\n{\"c0\":\"1\"}\n{\"c0\":\"2\"}"},
      {"empty member name kept", R"([{"":1," x ":2}])", "c0 :number | c1  x :number\n{\"c0\":1,\"c1\":2}"},
      {"numbers keep their kind", "[1.0,-0,18446744073709551615,-5]",
       "c0 value:number\n{\"c0\":1.0}\n{\"c0\":-0.0}\n{\"c0\":18446744073709551615}\n{\"c0\":-5}"},
      {"json lines", "{\"a\":1}\r\n\n  {\"a\":2}  \n", "c0 a:number\n{\"c0\":1}\n{\"c0\":2}"},
      {"json lines of scalars", "1\n2\n", "c0 value:number\n{\"c0\":1}\n{\"c0\":2}"},
      {"json lines trim Unicode white space", "\u3000[1]\u00a0\n[2,3]",
       "c0 Column 1:number | c1 Column 2:number\n{\"c0\":1}\n{\"c0\":2,\"c1\":3}"},
      {"pretty document with a stray character", "{\n  \"a\": 1\n}\nx", "error json_malformed"},
      {"garbage", "{nope", "error json_malformed"},
      {"trailing white space allowed", "[1] \n\t\r ", "c0 value:number\n{\"c0\":1}"},
      {"form feed is not JSON white space but lines trim it", "\f[1]", "c0 Column 1:number\n{\"c0\":1}"},
      {"ill-formed UTF-8 goes the JSON Lines way", "[\"a\xff\"]",
       "c0 Column 1:text\n{\"c0\":\"a\xEF\xBF\xBD\"}"},
      {"byte order mark", "\xEF\xBB\xBF[true]", "c0 value:boolean\n{\"c0\":true}"},
      {"only a byte order mark", "\xEF\xBB\xBF", "error empty_input"},
      {"blanks", " \n\r\t", "error empty_input"},
      {"lines of nothing but Unicode blanks", "\u00a0\n\u3000", "error json_malformed"},
  };
  // Input that does not parse as one document is read again line by line, with each line as one
  // element, and this changes the columns. "[1] " is a document and gives the column value.
  // "\f[1]" is not, because of the form feed; its trimmed line is an element that is itself an
  // array, so the column is Column 1. The ill-formed UTF-8 case ends up with Column 1 in the same
  // way.
  for (const auto& c : cases) EXPECT_EQ(describe(ingest_json(c.input)), c.expected) << c.name;
}

TEST(IngestJson, LongCellsAreCutButKeysAreNot) {
  std::string long_text(70000, 'k');
  // An object with one member gives one Key and Value row, which puts the same long text in both
  // cells.
  auto r = ingest_json("{\"" + long_text + "\":\"" + long_text + "\"}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cells_truncated, 1u);
  // The key keeps its 70,000 bytes and is not counted as cut; only the value is.
  EXPECT_EQ(r->rows[0].as_object()[0].second.as_string().size(), 70000u);
  EXPECT_EQ(r->rows[0].as_object()[1].second.as_string().size(), 65536u);
  // A nested value's text is cut like any other text.
  auto nested = ingest_json("[[[\"" + long_text + "\"]]]");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->cells_truncated, 1u);
  // The opening bracket and quote take two of the 65,536 bytes, which leaves 65,534 for the
  // letters. The closing marks are lost, so a cut cell of this kind no longer parses as JSON.
  EXPECT_EQ(nested->rows[0].as_object()[0].second.as_string(), "[\"" + long_text.substr(0, 65534));
}

// Inputs made by seq and awk, so that the limits are tried on files of the real size.
std::string generate(const std::string& command) {
  auto r = test::run(command);
  // A failed command is reported with its text, but its output is still returned, so the checks
  // that follow run on whatever it printed.
  EXPECT_EQ(r.exit_code, 0) << command;
  return r.out;
}

TEST(IngestLimits, RowsAndColumns) {
  // A header and N data rows of three columns.
  auto rows = [](int n) {
    // seq prints n + 1 lines, from 0 to n. The first becomes the header, and the line with number
    // k becomes k, xk and true or false by parity. Each data row thus carries its own number, and
    // the last row kept shows where the cut fell.
    return generate("seq 0 " + std::to_string(n) +
                    " | awk '{ if (NR == 1) print \"a,b,c\"; else print $1 \",x\" $1 \",\" ($1 % 2 ? "
                    "\"true\" : \"false\") }'");
  };
  // Exactly at the limit nothing is dropped.
  auto kept = ingest_csv(rows(50000), true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rows.size(), 50000u);
  EXPECT_EQ(kept->rows_truncated, 0u);
  EXPECT_EQ(json::to_text(kept->rows.back()), R"({"c0":50000,"c1":"x50000","c2":false})");

  // One row more, and the last row kept is still number 50,000: the surplus goes from the end.
  auto cut = ingest_csv(rows(50001), true);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->rows.size(), 50000u);
  EXPECT_EQ(cut->rows_truncated, 1u);
  EXPECT_EQ(json::to_text(cut->rows.back()), R"({"c0":50000,"c1":"x50000","c2":false})");

  // Width N on one line: a header of N names.
  auto wide = [](int n) { return generate("seq -s, 1 " + std::to_string(n)); };
  // The numbers from 1 to 256 on one line serve as header names, and the added "1" is a short data
  // row.
  auto w256 = ingest_csv(wide(256) + "1\n", true);
  ASSERT_TRUE(w256);
  EXPECT_EQ(w256->columns.size(), 256u);
  // Keys count from 0, so the 256th column is c255, while its name is the header field 256.
  EXPECT_EQ(w256->columns.back().col_key, "c255");
  EXPECT_EQ(w256->columns.back().name, "256");
  // One column too many refuses the whole input, where surplus rows are only dropped and counted.
  EXPECT_EQ(describe(ingest_csv(wide(257) + "1\n", true)), "error too_many_columns");
  // The widest record decides even when it is a dropped row far past the limit.
  auto late = rows(50005) + wide(257);
  EXPECT_EQ(describe(ingest_csv(late, true)), "error too_many_columns");
  auto late_ok = ingest_csv(rows(50005) + wide(256), true);
  ASSERT_TRUE(late_ok);
  // The wide line follows 50,005 data rows and is itself the 50,006th, so 6 go beyond the 50,000
  // kept.
  EXPECT_EQ(late_ok->rows_truncated, 6u);
  EXPECT_EQ(late_ok->columns.size(), 256u);
  // The dropped record still widens the table to 256 columns. No kept row has a field in the
  // fourth, so its name comes from its place and its hint stays Unknown.
  EXPECT_EQ(late_ok->columns[3].name, "Column 4");
  EXPECT_EQ(late_ok->columns[3].type_hint, ColumnTypeHint::Unknown);

  // JSON: 50,001 objects keep 50,000; a 257th member name anywhere in them refuses.
  auto objects = generate(
      "seq 1 50001 | awk 'BEGIN { printf \"[\" } { printf \"%s{\\\"n\\\":%d}\", (NR > 1 ? \",\" : \"\"), $1 "
      "} END { print \"]\" }'");
  auto j = ingest_json(objects);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->rows.size(), 50000u);
  EXPECT_EQ(j->rows_truncated, 1u);
  // One object in an array, with members k1 to kn, so n is the number of columns.
  auto names = [](int n) {
    return generate("seq 1 " + std::to_string(n) +
                    " | awk 'BEGIN { printf \"[{\" } { printf \"%s\\\"k%d\\\":%d\", (NR > 1 ? \",\" : \"\"), "
                    "$1, $1 } END { print \"}]\" }'");
  };
  auto j256 = ingest_json(names(256));
  ASSERT_TRUE(j256);
  EXPECT_EQ(j256->columns.size(), 256u);
  EXPECT_EQ(describe(ingest_json(names(257))), "error too_many_columns");
  // The line break that seq prints lands before the closing brackets, where JSON allows white
  // space.
  auto arrays = [](int n) { return "[[" + generate("seq -s, 1 " + std::to_string(n)) + "]]"; };
  EXPECT_TRUE(ingest_json(arrays(256)));
  EXPECT_EQ(describe(ingest_json(arrays(257))), "error too_many_columns");
  // Dropped values take no part: a wide object after the 50,000th value does not count.
  auto wide_late = objects.substr(0, objects.size() - 2) + "," + names(300).substr(1);
  // The splice takes the closing bracket and line break off the first text and the opening bracket
  // off the second, which leaves one array of 50,002 objects.
  auto jl = ingest_json(wide_late);
  ASSERT_TRUE(jl);
  EXPECT_EQ(jl->rows_truncated, 2u);
  // Only n from the kept objects remains. Delimited text differs here: there a dropped record
  // still counts towards the width.
  EXPECT_EQ(jl->columns.size(), 1u);
  // An object of 50,001 members keeps 50,000 as rows.
  auto members = generate(
      "seq 1 50001 | awk 'BEGIN { printf \"{\" } { printf \"%s\\\"m%d\\\":%d\", (NR > 1 ? \",\" : \"\"), $1, "
      "$1 } END { print \"}\" }'");
  // Members of an outer object turn into rows, so the row limit applies to them and not the limit
  // of 256 columns.
  auto kv = ingest_json(members);
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->rows.size(), 50000u);
  EXPECT_EQ(kv->rows_truncated, 1u);
}

}  // namespace
}  // namespace quillstow::localdb::ingest
