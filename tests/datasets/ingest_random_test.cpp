// Ingest on many random inputs built from the bytes that matter to it: the record reader agrees
// with a plain byte-at-a-time model of the same rules, and every outcome keeps the table limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "datasets/csv_reader.hpp"
#include "datasets/ingest.hpp"

namespace quillstow::localdb {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The reader's rules, one byte at a time, as a state machine.
Records model(std::string_view in, char delim) {
  // In StartRecord no record is open; in the other states out.back() is the open one, which
  // end_field relies on. QuoteInQuoted has seen a quote inside quotes and needs the next byte to
  // tell an escaped quote from a closing one.
  enum State { StartRecord, StartField, Plain, Quoted, QuoteInQuoted } st = StartRecord;
  Records out;
  std::string field;
  // Runs on the finished field, so blanks inside quotes are stripped from the ends as well. The
  // vertical tab is not in the set and stays.
  auto trim = [](std::string s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
  };
  // The exchange empties field while handing it over, so the next field starts with nothing left
  // behind.
  auto end_field = [&] { out.back().push_back(trim(std::exchange(field, {}))); };
  for (char c : in) {
    bool eol = c == '\n' || c == '\r';
    switch (st) {
      case StartRecord:
        // Line breaks between records add nothing. That makes \r\n one record end and gives an
        // empty line no record, while a line with a single blank does open one.
        if (eol) break;
        out.emplace_back();
        [[fallthrough]];
      case StartField:
        // A quote opens quoting only as the first byte of a field. After a blank the field is
        // already Plain, and the quote is kept as an ordinary byte.
        if (c == '"')
          st = Quoted;
        else if (c == delim)
          end_field(), st = StartField;
        else if (eol)
          end_field(), st = StartRecord;
        else
          field += c, st = Plain;
        break;
      case Plain:
        if (c == delim)
          end_field(), st = StartField;
        else if (eol)
          end_field(), st = StartRecord;
        else
          field += c;
        break;
      case Quoted:
        if (c == '"')
          st = QuoteInQuoted;
        else
          field += c;
        break;
      // A doubled quote gives one quote and quoting goes on. Any byte other than a delimiter or
      // line break continues the field unquoted, so "a"b reads as ab.
      case QuoteInQuoted:
        if (c == '"')
          field += '"', st = Quoted;
        else if (c == delim)
          end_field(), st = StartField;
        else if (eol)
          end_field(), st = StartRecord;
        else
          field += c, st = Plain;
        break;
    }
  }
  // Closes the last field when the input has no final line break or an unclosed quote. After a
  // trailing delimiter the state is StartField, so "a," gives two fields, the second empty.
  if (st != StartRecord) end_field();
  return out;
}

Records read_all(std::string_view in, char delim) {
  csv::Reader reader(in, delim);
  csv::Record rec;
  Records out;
  while (reader.next(rec)) {
    auto& r = out.emplace_back();
    for (std::size_t i = 0; i < rec.size(); ++i) r.emplace_back(rec[i]);
  }
  return out;
}

// The length runs from 0 to max_len inclusive. A byte that stands twice in the alphabet is drawn
// twice as often.
std::string random_input(std::mt19937& rng, std::string_view alphabet, std::size_t max_len) {
  std::string s(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), '\0');
  for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

// A refusal is an accepted outcome, so only a table is checked. An ASSERT here leaves this
// function alone; the calling loop goes on with its next input.
void check_outcome(const std::expected<ingest::IngestOutcome, ingest::IngestError>& r,
                   const std::string& input) {
  if (!r) return;
  ASSERT_FALSE(r->columns.empty()) << input;
  ASSERT_LE(r->columns.size(), kMaxColumns);
  for (std::size_t i = 0; i < r->columns.size(); ++i) {
    EXPECT_EQ(r->columns[i].col_key, "c" + std::to_string(i));
    EXPECT_TRUE(utf8::is_valid(r->columns[i].name)) << input;
  }
  for (const auto& row : r->rows) {
    ASSERT_TRUE(row.is_object());
    for (const auto& [key, cell] : row.as_object()) {
      ASSERT_TRUE(key.size() >= 2 && key[0] == 'c') << input;
      // The digits after the c are the column number, which must belong to an existing column.
      EXPECT_LT(std::stoul(key.substr(1)), r->columns.size()) << input;
      EXPECT_FALSE(cell.is_null() || cell.is_array() || cell.is_object()) << input;
      if (cell.is_string()) {
        EXPECT_TRUE(utf8::is_valid(cell.as_string())) << input;
      }
    }
  }
}

TEST(IngestRandom, ReaderAgreesWithTheModel) {
  // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(20240501);
  for (int i = 0; i < 20000; ++i) {
    std::string in = random_input(rng, ",;\t\"\n\r \fab1", 40);
    // Each input is read with all three delimiters, so the two not in use must pass as plain
    // bytes.
    for (char delim : {',', ';', '\t'})
      ASSERT_EQ(read_all(in, delim), model(in, delim)) << testing::PrintToString(in);
  }
}

TEST(IngestRandom, OutcomesKeepTheirShape) {
  std::mt19937 rng(7);
  // Bytes are drawn singly, so a lone 0xFF or half of é turns up often and the UTF-8 checks have
  // something to catch.
  const std::string csv_bytes = ",;\t\"\n\r a1.-+eE\xff\xc3\xa9TtrueFALSE2024-05-01";
  const std::string json_bytes = "[]{}\":,\n 1.-e0ab\\u\xff\xc3\xa9tnull";
  for (int i = 0; i < 5000; ++i) {
    std::string a = random_input(rng, csv_bytes, 120);
    check_outcome(ingest::ingest_csv(a, true), a);
    std::string b = random_input(rng, json_bytes, 60);
    check_outcome(ingest::ingest_json(b), b);
  }
}

}  // namespace
}  // namespace quillstow::localdb
