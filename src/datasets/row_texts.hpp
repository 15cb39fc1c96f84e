// Table rows held as the compact JSON text each is stored as, all in one buffer: an import's rows
// cost one string each instead of a tree of values, and creation binds the texts as they are.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quillstow::localdb {

class RowTexts {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }

  // The compact JSON text of row `i`, as `append_json_text` writes the row's value.
  std::string_view text(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  // Row `i` read back as a value (a copy: the rows are kept only as text).
  json::Value operator[](std::size_t i) const;
  json::Value back() const { return (*this)[size() - 1]; }

  // Appends `row` in its compact text. A row that has no JSON text (a number that is not
  // finite) is kept as the empty text and remembered: creation refuses it where it would have
  // failed to write it. A row that is not an object is remembered in the same way.
  void push_back(const json::Value& row);

  // Writing a row in place: `open_row` gives the buffer to append the row's text to, and
  // `close_row` ends the row there. The writer promises a JSON object in compact text.
  std::string& open_row() { return bytes_; }
  void close_row() { ends_.push_back(bytes_.size()); }
  void reserve(std::size_t rows, std::size_t bytes) {
    ends_.reserve(rows);
    bytes_.reserve(bytes);
  }

  // The first row that is not a JSON object, and the first that has no JSON text.
  std::optional<std::size_t> first_non_object() const { return first_non_object_; }
  std::optional<std::size_t> first_without_text() const { return first_without_text_; }

  // Rows read back as values, in order.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = json::Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = json::Value;
    const_iterator(const RowTexts* rows, std::size_t i) : rows_(rows), i_(i) {}
    json::Value operator*() const { return (*rows_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const RowTexts* rows_;
    std::size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
  std::optional<std::size_t> first_non_object_;
  std::optional<std::size_t> first_without_text_;
};

}  // namespace quillstow::localdb
