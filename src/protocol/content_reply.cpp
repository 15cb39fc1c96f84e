#include "protocol/content_reply.hpp"

#include "protocol/canvas_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

namespace {

void serialize_attachment(json::Writer& out, const AttachmentMeta& a) {
  begin_struct(out);
  serialize_opt_str_field(out, "filename", a.filename);
  serialize_opt_str_field(out, "fmttype", a.fmttype);
  serialize_opt_str_field(out, "uri", a.uri);
  end_struct(out);
}

void serialize_attendee(json::Writer& out, const CalendarAttendee& a) {
  begin_struct(out);
  serialize_str_field(out, "value", a.value);
  serialize_opt_str_field(out, "cn", a.cn);
  serialize_opt_str_field(out, "role", a.role);
  serialize_opt_str_field(out, "partstat", a.partstat);
  serialize_bool_field(out, "rsvp", a.rsvp);
  end_struct(out);
}

}  // namespace

void serialize_tag(json::Writer& out, const tags::TagDto& tag) {
  begin_struct(out);
  serialize_str_field(out, "id", tag.id);
  serialize_str_field(out, "name", tag.name);
  serialize_str_field(out, "name_folded", tag.name_folded);
  serialize_opt_str_field(out, "color", tag.color);
  serialize_opt_str_field(out, "description", tag.description);
  end_struct(out);
}

void serialize_tag_list(json::Writer& out, std::span<const tags::TagDto> tags) {
  serialize_list(out, tags, serialize_tag);
}

void serialize_tag_with_count(json::Writer& out, const tags::TagWithCount& row) {
  begin_struct(out);
  out.key("tag");
  serialize_tag(out, row.tag);
  serialize_i64_field(out, "application_count", row.application_count);
  end_struct(out);
}

void serialize_tag_with_count_list(json::Writer& out, std::span<const tags::TagWithCount> rows) {
  serialize_list(out, rows, serialize_tag_with_count);
}

void serialize_dataset_import(json::Writer& out, const DatasetImportReply& reply) {
  begin_struct(out);
  out.key("instance");
  serialize_instance(out, reply.instance);
  serialize_u32_field(out, "row_count", reply.row_count);
  serialize_u32_field(out, "column_count", reply.column_count);
  serialize_u32_field(out, "rows_truncated", reply.rows_truncated);
  serialize_u32_field(out, "columns_truncated", reply.columns_truncated);
  serialize_u32_field(out, "cells_truncated", reply.cells_truncated);
  end_struct(out);
}

void serialize_ics_import(json::Writer& out, const IcsImportReply& reply) {
  begin_struct(out);
  out.key("instance");
  serialize_instance(out, reply.instance);
  serialize_u32_field(out, "event_count", reply.event_count);
  serialize_u32_field(out, "skipped_count", reply.skipped_count);
  end_struct(out);
}

void serialize_attachments(json::Writer& out, std::span<const AttachmentMeta> attachments) {
  out.key("attachments");
  serialize_list(out, attachments, serialize_attachment);
}

void serialize_attendees(json::Writer& out, std::span<const CalendarAttendee> attendees) {
  out.key("attendees");
  serialize_list(out, attendees, serialize_attendee);
}

}  // namespace quillstow::command_dto
