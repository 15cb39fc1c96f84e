/*
 * Moves rows between JSON values and the shared text buffer; reading parses the row's slice anew
 * on each call.
 */
#include "datasets/row_texts.hpp"

#include "datasets/cells.hpp"
#include "json/codec.hpp"

namespace quillstow::localdb {

json::Value RowTexts::operator[](std::size_t i) const {
  auto v = json::parse(text(i));
  return v ? std::move(*v) : json::Value();
}

void RowTexts::push_back(const json::Value& row) {
  const std::size_t begin = bytes_.size();
  if (!row.is_object() && !first_non_object_) first_non_object_ = size();
  if (!append_json_text(bytes_, row)) {
    // Cuts off a partly written text, so the row closes empty.
    bytes_.resize(begin);
    if (!first_without_text_) first_without_text_ = size();
  }
  close_row();
}

}  // namespace quillstow::localdb
