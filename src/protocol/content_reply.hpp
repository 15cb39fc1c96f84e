// The replies of the table-import and calendar commands: the two import replies, and an event as
// its calendar lists it and with everything stored for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/calendar_parse.hpp"
#include "canvas/calendar_store.hpp"
#include "canvas/form_answers.hpp"
#include "canvas/instances.hpp"
#include "json/codec.hpp"
#include "json/writer.hpp"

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
  std::uint32_t event_count = 0;    // events stored
  std::uint32_t skipped_count = 0;  // events the parser skipped
  friend bool operator==(const IcsImportReply&, const IcsImportReply&) = default;
};

const json::Codec<DatasetImportReply>& dataset_import_shape();
// A picker's answer: the import, or null when the dialog was cancelled.
const json::Codec<std::optional<DatasetImportReply>>& picked_dataset_shape();
const json::Codec<IcsImportReply>& ics_import_shape();
const json::Codec<std::optional<IcsImportReply>>& picked_ics_shape();

// An event as its calendar lists it; the detail (null for an unknown event) writes the same
// members first, then what only the detail view shows.
const json::Codec<std::vector<CalendarEventDto>>& calendar_event_list_shape();
const json::Codec<std::optional<CalendarEventDetail>>& calendar_event_detail_shape();
// The detail's `attachments` (each element's members in the reply's order `filename`, `fmttype`,
// `uri`) and `attendees` (in stored order; `[]` when empty).
const json::Codec<std::vector<AttachmentMeta>>& attachment_list_shape();
const json::Codec<std::vector<CalendarAttendee>>& attendee_list_shape();

// What reading a page's form answers file answers.
struct FormAnswersReadReply {
  std::string path;                 // the short path: bundle-relative, or the bare file name
  std::optional<std::string> text;  // none when the file does not exist
  std::uint64_t max_bytes = form_answers::limit_bytes;
  friend bool operator==(const FormAnswersReadReply&, const FormAnswersReadReply&) = default;
};
// {"path":…,"text":…,"max_bytes":…}.
const json::Codec<FormAnswersReadReply>& form_answers_read_shape();

// What writing it answers.
struct FormAnswersWriteReply {
  std::string path;  // the short path, as in the read
  std::int64_t bytes = 0;
  friend bool operator==(const FormAnswersWriteReply&, const FormAnswersWriteReply&) = default;
};
// {"path":…,"bytes":…}.
const json::Codec<FormAnswersWriteReply>& form_answers_write_shape();

}  // namespace quillstow::command_dto
