// The delimited-text reader: the delimiter guess, quoting, trimming and record ends, as tables
// of inputs and the records they read as.
#include "datasets/csv_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillstow::localdb::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_all(std::string_view input, char delim) {
  Reader reader(input, delim);
  Record rec;
  Records out;
  while (reader.next(rec)) {
    auto& r = out.emplace_back();
    for (std::size_t i = 0; i < rec.size(); ++i) r.emplace_back(rec[i]);
  }
  return out;
}

TEST(CsvSniff, Delimiter) {
  struct Case {
    std::string input;
    char expected;
  } cases[] = {
      {"a,b,c\n1,2,3\n", ','},
      {"a;b;c\n1;2;3\n", ';'},
      {"a;b\n1,5;2,5\n", ','},  // decimal commas outnumber the semicolons
      {"a,b;c\n1,5;2\n", ','},  // 2 each: a tie goes to the comma
      {"a;b;c\n1,5;2;3\n", ';'},
      {"a\tb\tc\n1\t2\t3\n", '\t'},
      {"a\tb,c\n", ','},  // tab must strictly outnumber the winner
      {"a\tb\tc,d,e\n", ','},
      {"a\tb\tc;d\n", '\t'},
      {"no delimiters here\n", ','},
      {"\"a,b\";c;d\n", ';'},  // quoted text counts too
      {"", ','},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_delimiter(c.input), c.expected) << c.input;
}

TEST(CsvSniff, OnlyTheFirst8192BytesCount) {
  std::string input(8190, 'x');
  input += ";;";         // bytes 8190 and 8191: inside the sample
  input += ",,,,,,,,,";  // beyond it
  EXPECT_EQ(sniff_delimiter(input), ';');
  input[8190] = 'x';
  EXPECT_EQ(sniff_delimiter(input), ';');  // 1 semicolon against 0 commas
  input[8191] = 'x';
  EXPECT_EQ(sniff_delimiter(input), ',');
}

TEST(CsvReader, Records) {
  struct Case {
    std::string name;
    std::string input;
    Records expected;
  } cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf and lone cr", "a,b\r\n1,2\r3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"empty lines give no record", "\n\r\na\n\n\r\n\rb\n\n", {{"a"}, {"b"}}},
      {"blank line is a record", "a\n   \nb", {{"a"}, {""}, {"b"}}},
      {"trailing delimiter opens an empty field", "a,\nb,", {{"a", ""}, {"b", ""}}},
      {"only delimiters", ",,", {{"", "", ""}}},
      {"trim after unquoting", "  a  ,\" b \"\t,\f c\r", {{"a", "b", "c"}}},
      {"quoted delimiter and line break", "\"a,b\",\"c\nd\"\n", {{"a,b", "c\nd"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
      {"empty quoted", "\"\",\"\"\"\"", {{"", "\""}}},
      {"quote inside a plain field is a byte", "a\"b,c\"", {{"a\"b", "c\""}}},
      {"text after a closing quote joins the field", "\"ab\"cd,\"x\" y\"z", {{"abcd", "x y\"z"}}},
      {"space before a quote keeps it plain", " \"a,b\"", {{"\"a", "b\""}}},
      {"unterminated quote runs to the end", "a,\"b\nc,d", {{"a", "b\nc,d"}}},
      {"ragged records", "a\n1,2,3\n4,5", {{"a"}, {"1", "2", "3"}, {"4", "5"}}},
      {"no escape character", "a\\,b", {{"a\\", "b"}}},
      {"no comments", "#x,y", {{"#x", "y"}}},
      {"invalid utf-8 passes through", "\xff,\xc3", {{"\xff", "\xc3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.input, ','), c.expected) << c.name;
}

TEST(CsvReader, OtherDelimiters) {
  EXPECT_EQ(read_all("a;b,c;\"d;e\"", ';'), (Records{{"a", "b,c", "d;e"}}));
  // With tab as the delimiter, tabs still separate before trimming strips spaces.
  EXPECT_EQ(read_all(" a \t\t b ", '\t'), (Records{{"a", "", "b"}}));
}

}  // namespace
}  // namespace quillstow::localdb::csv
