#include "protocol/table_reply.hpp"

#include "protocol/reply.hpp"

namespace quillstow::command_dto {
namespace {

void serialize_record(json::Writer& out, const localdb::DatasetRecord& d) {
  begin_struct(out);
  serialize_str_field(out, "id", d.id);
  serialize_str_field(out, "instance_id", d.instance_id);
  serialize_str_field(out, "shape", d.shape);
  serialize_str_field(out, "source_kind", d.source_kind);
  serialize_i64_field(out, "row_count", d.row_count);
  serialize_i64_field(out, "schema_version", d.schema_version);
  serialize_i64_field(out, "created_at", d.created_at);
  serialize_i64_field(out, "updated_at", d.updated_at);
  end_struct(out);
}

void serialize_column(json::Writer& out, const DatasetColumnDto& c) {
  begin_struct(out);
  serialize_str_field(out, "col_key", c.col_key);
  serialize_str_field(out, "name", c.name);
  serialize_str_field(out, "type_hint", c.type_hint);
  serialize_i64_field(out, "position", c.position);
  end_struct(out);
}

void serialize_row(json::Writer& out, const DatasetRowDto& r) {
  begin_struct(out);
  serialize_str_field(out, "id", r.id);
  serialize_i64_field(out, "seq", r.seq);
  serialize_str_field(out, "cells", r.cells);
  end_struct(out);
}

}  // namespace

void serialize_dataset(json::Writer& out, const DatasetDto& dto) {
  begin_struct(out);
  out.key("dataset");
  serialize_record(out, dto.dataset);
  out.key("columns");
  serialize_list<DatasetColumnDto>(out, dto.columns, serialize_column);
  out.key("rows");
  serialize_list<DatasetRowDto>(out, dto.rows, serialize_row);
  end_struct(out);
}

}  // namespace quillstow::command_dto
