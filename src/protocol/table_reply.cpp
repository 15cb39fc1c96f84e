/*
 * Builds the codec for a listed table from the inside out: shapes for the record, a column and a
 * row, lists of the latter two, the table around them, and an optional around that. Every part is
 * a function-local static, so the references between them stay valid as long as the codec is in
 * use.
 */
#include "protocol/table_reply.hpp"

#include "json/containers.hpp"
#include "json/shape.hpp"

namespace quillstow::command_dto {
namespace {

using localdb::DatasetRecord;

// The first argument is the name the page knows the record by; the members below give the JSON
// keys in the order they are sent.
const json::Codec<DatasetRecord>& record_shape() {
  static const json::Shape<DatasetRecord> shape(
      "DatasetRecord", {
                           json::member("id", &DatasetRecord::id),
                           json::member("instance_id", &DatasetRecord::instance_id),
                           json::member("shape", &DatasetRecord::shape),
                           json::member("source_kind", &DatasetRecord::source_kind),
                           json::member("row_count", &DatasetRecord::row_count),
                           json::member("schema_version", &DatasetRecord::schema_version),
                           json::member("created_at", &DatasetRecord::created_at),
                           json::member("updated_at", &DatasetRecord::updated_at),
                       });
  return shape;
}

// The page knows a column and a row as `DatasetColumn` and `DatasetRow`.
const json::Codec<DatasetColumnDto>& column_shape() {
  // The name given here differs from the C++ type, so renaming the type leaves the page's name as
  // it is.
  static const json::Shape<DatasetColumnDto> shape(
      "DatasetColumn", {
                           json::member("col_key", &DatasetColumnDto::col_key),
                           json::member("name", &DatasetColumnDto::name),
                           json::member("type_hint", &DatasetColumnDto::type_hint),
                           json::member("position", &DatasetColumnDto::position),
                       });
  return shape;
}

// `cells` is a string member, so its JSON goes out escaped inside a string: a row with one cell
// has `"cells":"{\"c1\":5}"`, which the receiver has to parse a second time.
const json::Codec<DatasetRowDto>& row_shape() {
  static const json::Shape<DatasetRowDto> shape("DatasetRow",
                                                {
                                                    json::member("id", &DatasetRowDto::id),
                                                    json::member("seq", &DatasetRowDto::seq),
                                                    json::member("cells", &DatasetRowDto::cells),
                                                });
  return shape;
}

}  // namespace

// The optional is the outermost layer: an absent table is written as `null`, while a table without
// rows is still an object, with `"rows":[]`.
const json::Codec<std::optional<DatasetDto>>& dataset_listing_shape() {
  // The lists come before `shape` and `shape` before `listing`, since each is handed to the next;
  // statics are destroyed in reverse, so nothing outlives what it refers to.
  static const json::ListCodec<DatasetColumnDto> columns(column_shape());
  static const json::ListCodec<DatasetRowDto> rows(row_shape());
  static const json::Shape<DatasetDto> shape(
      "DatasetDto", {
                        json::member("dataset", &DatasetDto::dataset, record_shape()),
                        json::member("columns", &DatasetDto::columns, columns),
                        json::member("rows", &DatasetDto::rows, rows),
                    });
  static const json::OptionalCodec<DatasetDto> listing(shape);
  return listing;
}

}  // namespace quillstow::command_dto
