// The delimited-text reader of table imports: the delimiter guess and a record reader that
// accepts every input (quotes, doubled quotes, any record length, trimmed fields).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillstow::localdb::csv {

// How many leading bytes the delimiter guess looks at.
inline constexpr std::size_t kSniffBytes = 8192;

// Counts `,`, `;` and tab in the first `kSniffBytes` bytes, quoted text included: the semicolon
// wins only when it strictly outnumbers the comma, and tab only when it strictly outnumbers
// whichever of those two won. Text without any of them is comma-separated.
char sniff_delimiter(std::string_view input);

// One record's fields, unquoted and trimmed of ASCII white space, as the raw bytes of the input
// (not yet checked as UTF-8).
class Record {
 public:
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(spans_[i].begin, spans_[i].end - spans_[i].begin);
  }

 private:
  friend class Reader;
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  std::string bytes_;
  std::vector<Span> spans_;
};

// Reads records one by one. The quote is `"`, and inside a quoted field `""` stands for one
// quote; there is no escape character and no comment line. A quote that does not open a field
// is an ordinary byte, and bytes after a closing quote continue the field unquoted. A record
// ends at CR, LF or both, outside quotes; empty lines give no record; an unterminated quote
// runs to the end of the input. Nothing is ever refused.
class Reader {
 public:
  Reader(std::string_view input, char delimiter) : in_(input), delim_(delimiter) {}

  // Reads the next record into `out`; false (and `out` emptied) at the end of the input.
  bool next(Record& out);

 private:
  void read_field(Record& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  char delim_;
};

// The ASCII white space that fields are trimmed of: space, tab, LF, FF, CR.
constexpr bool is_ascii_white(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace quillstow::localdb::csv
