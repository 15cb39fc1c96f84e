/*
 * Maps the enumerations used inside requests to and from JSON. `NodeKind` is a bare word, while
 * the others are objects whose tag member picks the alternative and whose remaining members are
 * its fields. An alternative with fields first gets a record codec, which is then passed to the
 * tagged codec, so the record statics must be declared ahead of it.
 */
#include "protocol/enumerations.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::RecordKind;
using json::required;
using json::struct_variant;
using json::TaggedEnumCodec;
using json::unit_variant;

// The node reply uses this table for its `kind` as well, so changing a word here changes both what
// requests accept and what replies send. A new `NodeKind` value needs its own row.
const json::WordEnumCodec<NodeKind>& node_kind_codec() {
  static const json::WordEnumCodec<NodeKind> c({
      {"notebook", NodeKind::Notebook},
      {"group", NodeKind::Group},
      {"page", NodeKind::Page},
  });
  return c;
}

// `append` and `prepend` consist of the tag alone and need no record codec, while the two others
// name the sibling to stand next to: `{"type":"after","sibling_id":"n1"}` decodes to
// `After{"n1"}`.
const TaggedEnumCodec<NodePosition>& node_position_codec() {
  using node_position::After;
  using node_position::Before;
  static const RecordCodec<After> after("NodePosition::After",
                                        {required("sibling_id", &After::sibling_id, json::text())},
                                        RecordKind::StructVariant);
  static const RecordCodec<Before> before("NodePosition::Before",
                                          {required("sibling_id", &Before::sibling_id, json::text())},
                                          RecordKind::StructVariant);
  static const TaggedEnumCodec<NodePosition> c(
      "NodePosition", "type",
      {
          unit_variant<NodePosition, node_position::Append>("append", "Append"),
          unit_variant<NodePosition, node_position::Prepend>("prepend", "Prepend"),
          struct_variant<NodePosition>("after", "After", after),
          struct_variant<NodePosition>("before", "Before", before),
      });
  return c;
}

// The tag is `kind`, and the alternative `path` has a field spelled like its own tag word, as in
// `{"kind":"path","path":"backups"}`.
const TaggedEnumCodec<DestinationRef>& destination_ref_codec() {
  using destination_ref::Path;
  using destination_ref::Registered;
  static const RecordCodec<Path> path("DestinationRef::Path", {required("path", &Path::path, json::text())},
                                      RecordKind::StructVariant);
  static const RecordCodec<Registered> registered("DestinationRef::Registered",
                                                  {required("entry_id", &Registered::entry_id, json::text())},
                                                  RecordKind::StructVariant);
  static const TaggedEnumCodec<DestinationRef> c(
      "DestinationRef", "kind",
      {
          struct_variant<DestinationRef>("path", "Path", path),
          struct_variant<DestinationRef>("registered", "Registered", registered),
      });
  return c;
}

// The tag decides how `value` is read: as a string for `text`, a real for `number`, a boolean for
// `bool`. `MetaValueDto` is not itself a variant, so the codec reaches its alternatives through
// the `TaggedAlternatives` specialization in the header, which must be visible here.
const TaggedEnumCodec<MetaValueDto>& meta_value_codec() {
  using M = MetaValueDto;
  static const RecordCodec<M::Text> text(
      "MetaValueDto::Text", {required("value", &M::Text::value, json::text())}, RecordKind::StructVariant);
  static const RecordCodec<M::Number> number(
      "MetaValueDto::Number", {required("value", &M::Number::value, json::f64())}, RecordKind::StructVariant);
  // The two fields are decoded independently: both must be present, and neither is derived from
  // the other.
  static const RecordCodec<M::Datetime> datetime(
      "MetaValueDto::Datetime",
      {
          required("epoch_secs", &M::Datetime::epoch_secs, json::f64()),
          required("iso8601", &M::Datetime::iso8601, json::text()),
      },
      RecordKind::StructVariant);
  // Both reals are required, so a pair with one half left out fails to decode instead of getting a
  // zero.
  static const RecordCodec<M::Geo> geo("MetaValueDto::Geo",
                                       {
                                           required("lat", &M::Geo::lat, json::f64()),
                                           required("lon", &M::Geo::lon, json::f64()),
                                       },
                                       RecordKind::StructVariant);
  // Named `boolean` because `bool` is a keyword; the field codec is still reached, as
  // `json::boolean()` is written with its namespace.
  static const RecordCodec<M::Bool> boolean(
      "MetaValueDto::Bool", {required("value", &M::Bool::value, json::boolean())}, RecordKind::StructVariant);
  static const TaggedEnumCodec<M> c("MetaValueDto", "type",
                                    {
                                        struct_variant<M>("text", "Text", text),
                                        struct_variant<M>("number", "Number", number),
                                        struct_variant<M>("datetime", "Datetime", datetime),
                                        struct_variant<M>("geo", "Geo", geo),
                                        struct_variant<M>("bool", "Bool", boolean),
                                    });
  return c;
}

// `{"kind":"bundle"}` is complete by itself, but `{"kind":"external"}` fails for want of `folder`.
const TaggedEnumCodec<FormFileDestination>& form_file_destination_codec() {
  using form_file_destination::External;
  static const RecordCodec<External> external("FormFileDestination::External",
                                              {required("folder", &External::folder, json::text())},
                                              RecordKind::StructVariant);
  static const TaggedEnumCodec<FormFileDestination> c(
      "FormFileDestination", "kind",
      {
          unit_variant<FormFileDestination, form_file_destination::Bundle>("bundle", "Bundle"),
          struct_variant<FormFileDestination>("external", "External", external),
      });
  return c;
}

}  // namespace quillstow::command_dto
