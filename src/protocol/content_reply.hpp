// The replies of the tag, table-import and calendar commands that have writers of their own: a
// tag (alone and as a `{tag, application_count}` row), the two import replies, and the
// `attachments` and `attendees` members of an event's detail reply.
#pragma once

#include <cstdint>
#include <span>

#include "canvas/calendar_parse.hpp"
#include "canvas/calendar_store.hpp"
#include "canvas/instances.hpp"
#include "json/writer.hpp"
#include "tags/tag_store.hpp"

namespace quillstow::command_dto {

// The reply of `add_dataset`, `pick_dataset` and `paste_dataset`; the `_truncated` members are
// counts of what the import limits cut, 0 when nothing was.
struct DatasetImportReply {
  InstanceDto instance;
  std::uint32_t row_count = 0;
  std::uint32_t column_count = 0;
  std::uint32_t rows_truncated = 0;
  std::uint32_t columns_truncated = 0;
  std::uint32_t cells_truncated = 0;
};

// The reply of `add_ics` and `pick_ics`.
struct IcsImportReply {
  InstanceDto instance;
  std::uint32_t event_count = 0;
  std::uint32_t skipped_count = 0;
};

void serialize_tag(json::Writer& out, const tags::TagDto& tag);
void serialize_tag_list(json::Writer& out, std::span<const tags::TagDto> tags);
// `{"tag":…,"application_count":…}`.
void serialize_tag_with_count(json::Writer& out, const tags::TagWithCount& row);
void serialize_tag_with_count_list(json::Writer& out, std::span<const tags::TagWithCount> rows);
void serialize_dataset_import(json::Writer& out, const DatasetImportReply& reply);
void serialize_ics_import(json::Writer& out, const IcsImportReply& reply);
// Members of the detail reply being written (`[]` when empty): `attachments` with each element's
// members in the reply's order `filename`, `fmttype`, `uri`, and `attendees` in stored order.
void serialize_attachments(json::Writer& out, std::span<const AttachmentMeta> attachments);
void serialize_attendees(json::Writer& out, std::span<const CalendarAttendee> attendees);

}  // namespace quillstow::command_dto
