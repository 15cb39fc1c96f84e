#include "datasets/csv_reader.hpp"

#include <algorithm>
#include <cstring>

namespace quillstow::localdb::csv {

char sniff_delimiter(std::string_view input) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  for (char c : input.substr(0, kSniffBytes)) {
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  char candidate = semicolons > commas ? ';' : ',';
  std::size_t candidate_count = semicolons > commas ? semicolons : commas;
  return tabs > candidate_count ? '\t' : candidate;
}

namespace {
inline bool is_line_end(char c) { return c == '\n' || c == '\r'; }
}  // namespace

bool Reader::next(Record& out) {
  out.bytes_.clear();
  out.spans_.clear();
  while (pos_ < in_.size() && is_line_end(in_[pos_])) ++pos_;
  if (pos_ >= in_.size()) return false;
  for (;;) {
    read_field(out);
    if (pos_ < in_.size() && in_[pos_] == delim_) {
      ++pos_;
      continue;  // a delimiter at the very end still opens one (empty) field
    }
    return true;  // at a line end or the end of the input
  }
}

void Reader::read_field(Record& out) {
  std::string& b = out.bytes_;
  const std::size_t begin = b.size();
  const std::size_t n = in_.size();
  // Unquoted bytes run to the delimiter or a line end.
  auto take_plain = [&] {
    std::size_t start = pos_;
    while (pos_ < n && in_[pos_] != delim_ && !is_line_end(in_[pos_])) ++pos_;
    b.append(in_.data() + start, pos_ - start);
  };
  if (pos_ < n && in_[pos_] == '"') {
    ++pos_;
    for (;;) {
      const char* q = static_cast<const char*>(std::memchr(in_.data() + pos_, '"', n - pos_));
      if (q == nullptr) {  // unterminated: the field takes the rest of the input
        b.append(in_.data() + pos_, n - pos_);
        pos_ = n;
        break;
      }
      std::size_t at = static_cast<std::size_t>(q - in_.data());
      b.append(in_.data() + pos_, at - pos_);
      pos_ = at + 1;
      if (pos_ < n && in_[pos_] == '"') {  // a doubled quote is one quote
        b.push_back('"');
        ++pos_;
        continue;
      }
      take_plain();  // whatever follows the closing quote belongs to the same field
      break;
    }
  } else {
    take_plain();
  }
  std::size_t lo = begin, hi = b.size();
  while (lo < hi && is_ascii_white(static_cast<unsigned char>(b[lo]))) ++lo;
  while (hi > lo && is_ascii_white(static_cast<unsigned char>(b[hi - 1]))) --hi;
  out.spans_.push_back({lo, hi});
}

}  // namespace quillstow::localdb::csv
