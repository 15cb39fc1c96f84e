/*
 * Holds one table that pairs a page constant's name with the native text behind it, and writes
 * that table out as TypeScript. The same rows serve both the span given to native callers and the
 * generated source, so a row added to the table reaches both. The table refers to the native
 * constants and repeats none of their wording.
 */
#include "commands/page_texts.hpp"

#include <array>

#include "backup/recovery/recovery_code.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "canvas/file_import.hpp"
#include "datasets/ingest.hpp"
#include "dispatch/calendar_dispatch.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "dispatch/form_answers_dispatch.hpp"
#include "dispatch/handed_over_file.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "dispatch/notebook_state.hpp"
#include "dispatch/photo_dispatch.hpp"
#include "dispatch/sketch_dispatch.hpp"
#include "file_errors/file_service_error.hpp"
#include "json/writer.hpp"
#include "notebook/archive_reason.hpp"

namespace quillstow::commands {
namespace {

// The array takes its size from its rows, so no count needs changing when one is added. A row
// stores views, so its text must live as long as the program, and being constexpr it must be known
// at compile time. The page searches for a text inside a longer message, which is why a row may
// hold just the fixed lead of a message. Names must differ, since two equal ones would declare the
// same constant twice.
constexpr std::array texts{
    PageText{"NOTEBOOK_NOT_FOUND", notebook_state::notebook_not_found_text},
    PageText{"NO_ACTIVE_NOTEBOOK", dispatch::no_active_notebook_text},
    PageText{"NOT_FROM_DROP", handed_over_file::not_from_drop_text},
    PageText{"BLOB_BUSY", photo_dispatch::blob_busy_text},
    PageText{"SKETCH_DOC_NOT_FOUND", sketch_dispatch::doc_missing_text},
    PageText{"NOT_FOUND", fse::not_found_text},
    PageText{"BYTE_CAP", dispatch::byte_cap_text},
    PageText{"ALREADY_ARCHIVED", fse::already_archived_text},
    PageText{"NOT_ARCHIVED", fse::not_archived_text},
    PageText{"READ_ONLY", dispatch::read_only_text},
    PageText{"INVALID_ARCHIVE_REASON", instance_dispatch::invalid_archive_reason_text},
    PageText{"NOTE_REQUIRED", archive_note_error::note_required_text},
    PageText{"NOTE_NOT_MEANINGFUL", archive_note_error::note_not_meaningful_text},
    PageText{"EDIT_TARGET_NOT_FOUND", dataset_dispatch::edit_target_not_found_text},
    PageText{"INSTANCE_NOT_FOUND", dataset_dispatch::instance_not_found_text},
    PageText{"INSTANCE_NOT_EDITABLE", dataset_dispatch::instance_not_editable_text},
    PageText{"INVALID_EDIT_INPUT", dataset_dispatch::invalid_edit_input_text},
    PageText{"INVALID_CELL_VALUE", dataset_dispatch::invalid_cell_value_text},
    PageText{"CELL_VALUE_NOT_SCALAR", dataset_dispatch::cell_value_not_scalar_text},
    PageText{"DATASET_REJECTED", dataset_dispatch::rejected_word},
    PageText{"DATASET_MALFORMED", localdb::ingest::malformed_word},
    PageText{"DATASET_EMPTY", localdb::ingest::empty_word},
    PageText{"DATASET_NO_COLUMNS", localdb::ingest::no_columns_word},
    PageText{"CALENDAR_REJECTED", calendar_dispatch::calendar_rejected_text},
    PageText{"NOT_A_CALENDAR", not_a_calendar_word},
    PageText{"FOLDER_CANONICALIZE_FAILED", form_answers_dispatch::canonicalize_failed_word},
    PageText{"FOLDER_NOT_A_DIRECTORY", form_answers_dispatch::folder_not_a_directory_word},
    PageText{"RECOVERY_NOT_A_CODE", recovery::not_a_code_text},
    PageText{"RECOVERY_VERSION", recovery::version_lead},
    PageText{"RECOVERY_LINES_EXPECTED", recovery::line_count_lead},
    PageText{"RECOVERY_LINES_FOUND", recovery::line_count_found},
    PageText{"RECOVERY_LINES_FAILED", recovery::lines_failed_lead},
    PageText{"RECOVERY_LINES_DISAGREE", recovery::lines_disagree_text},
    PageText{"FOLDER_NOT_CREATED_YET", backup::filesystem::not_created_yet_text},
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the process.
std::span<const PageText> page_texts() { return texts; }

void append_page_texts_typescript(std::string& out) {
  // The text is added to what out already holds; the leading newline ends or sets apart whatever
  // stands before it.
  out += "\n// The native failure texts the page tells apart: it looks for each in an error text.\n";
  for (const PageText& text : texts) {
    out += "export const ";
    // The name is written bare and so must be a valid TypeScript identifier, while the text is
    // quoted and escaped below. The row NOT_FOUND becomes export const NOT_FOUND = followed by its
    // quoted text and a semicolon.
    out += text.name;
    out += " = ";
    json::append_quoted(out, text.text);
    out += ";\n";
  }
}

}  // namespace quillstow::commands
