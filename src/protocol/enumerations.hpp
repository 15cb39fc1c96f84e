// The enumerations inside request records: the word enumeration `NodeKind` and the tagged
// enumerations `NodePosition`, `DestinationRef`, `MetaValueDto` and `FormFileDestination`.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "json/tagged_enum.hpp"
#include "json/value.hpp"
#include "json/word_enum.hpp"
#include "notebook/nodes.hpp"
#include "notebook/nodes_position.hpp"
#include "protocol/decoded.hpp"
#include "tags/item_meta.hpp"

namespace quillstow::command_dto {

// Which backup destination a backup command addresses (tag `kind`).
namespace destination_ref {
struct Path {
  std::string path;  // a folder used as the destination
  friend bool operator==(const Path&, const Path&) = default;
};
struct Registered {
  std::string entry_id;  // the id of a saved destination
  friend bool operator==(const Registered&, const Registered&) = default;
};
}  // namespace destination_ref
using DestinationRef = std::variant<destination_ref::Path, destination_ref::Registered>;

// Where a form's answers file lives (tag `kind`).
namespace form_file_destination {
struct Bundle {
  friend bool operator==(const Bundle&, const Bundle&) = default;
};
struct External {
  std::string folder;
  friend bool operator==(const External&, const External&) = default;
};
}  // namespace form_file_destination
using FormFileDestination = std::variant<form_file_destination::Bundle, form_file_destination::External>;

}  // namespace quillstow::command_dto

namespace quillstow {
// `MetaValueDto` holds its variants in its member `value`.
template <>
struct json::TaggedAlternatives<MetaValueDto> {
  static const auto& of(const MetaValueDto& e) { return e.value; }
  template <class V>
  static MetaValueDto make(V v) {
    return MetaValueDto{std::move(v)};
  }
};
}  // namespace quillstow

namespace quillstow::command_dto {

// Words `notebook`, `group`, `page`.
const json::WordEnumCodec<NodeKind>& node_kind_codec();
// Tag `type`: `append`, `prepend`, `after` and `before` with `sibling_id`.
const json::TaggedEnumCodec<NodePosition>& node_position_codec();
// Tag `kind`: `path` with `path`, `registered` with `entry_id`.
const json::TaggedEnumCodec<DestinationRef>& destination_ref_codec();
// Tag `type`: `text`, `number`, `datetime`, `geo`, `bool` with their fields.
const json::TaggedEnumCodec<MetaValueDto>& meta_value_codec();
// Tag `kind`: `bundle`, `external` with `folder`.
const json::TaggedEnumCodec<FormFileDestination>& form_file_destination_codec();

}  // namespace quillstow::command_dto
