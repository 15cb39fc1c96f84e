// The table command bodies: importing a dropped, picked or pasted table onto a page, editing an
// editable table's columns, rows and cells, listing a table, and placing new editable tables and
// form targets; with the frame and refusal helpers they share.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "canvas/instances.hpp"
#include "datasets/ingest.hpp"
#include "dispatch/active_notebook.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "file_errors/file_service_error.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/table_reply.hpp"
#include "protocol/table_requests.hpp"

// Every body holds the `NotebookHandle` lock from the frame on, through its audit events and the
// search upkeep, and takes the connection lock only around store calls. A refusal with a reason
// records exactly one event on "quillstow.dataset_mutation_failed": "dataset_rejected" in the
// imports, "dataset_edit_rejected" in the others; the reason word is never sent to the page, only
// the message. The frame's refusals ("no active notebook", "internal: notebook db unavailable",
// "internal: blob store unavailable") record nothing.
namespace quillstow::dataset_dispatch {

inline constexpr std::string_view stream = "quillstow.dataset_mutation";
inline constexpr std::string_view failed_stream = "quillstow.dataset_mutation_failed";
inline constexpr std::size_t max_settings_bytes = 65536;
inline constexpr std::size_t max_paste_bytes = 5'242'880;
// The page looks for these in the answers: a refused import ("dataset rejected: csv_malformed")
// and the refusals a table edit can never get past.
inline constexpr std::string_view rejected_word = "rejected";
inline constexpr std::string_view instance_not_found_text = "instance not found";
inline constexpr std::string_view instance_not_editable_text = "instance is not editable";
inline constexpr std::string_view edit_target_not_found_text = "edit target not found";
inline constexpr std::string_view invalid_edit_input_text = "invalid edit input";
inline constexpr std::string_view invalid_cell_value_text = "invalid cell value";
inline constexpr std::string_view cell_value_not_scalar_text = "cell value must be a scalar";
// `list_dataset` sends at most this many rows; `row_count` still counts them all.
inline constexpr std::size_t max_listed_rows = 1000;

// Records "dataset_rejected" with `reason`.
void dataset_rejected(std::string_view reason);
// Records "dataset_edit_rejected" with `reason` and gives back `message`, the body's error.
std::string dataset_edit_rejected(std::string_view reason, std::string message);
// The same, as a body's failed result.
std::unexpected<std::string> refused(std::string_view reason, std::string_view message);
// Records "dataset_imported" (page, the blob hash's first 8 digits, source kind, row and column
// counts) and builds the reply from the new instance and what the ingest kept and cut.
command_dto::DatasetImportReply dataset_imported(std::string_view page_id, std::string_view blob_hash,
                                                 std::string_view source_kind, const InstanceDto& instance,
                                                 const localdb::ingest::IngestOutcome& outcome);

// The settings and geometry checks of a new table: settings over 65,536 bytes, then a width or
// height not above 0. Records "dataset_edit_rejected" and gives the message; none when fine.
std::optional<std::string> check_geometry(std::size_t settings_bytes, std::int64_t width,
                                          std::int64_t height);

// The reason word and the message for a failed instance creation.
std::pair<std::string, std::string> instance_error(const FileServiceError& error);

// The instance exists and is a `spreadsheet` (its lifecycle does not matter); otherwise records
// the refusal and gives the message.
std::expected<void, std::string> editable_target(const ActiveNotebook& notebook,
                                                 std::string_view instance_id);

// Imports: a dropped or picked CSV or JSON file (its path must have a live allow-list entry, which
// this takes), or pasted delimited text, as a new read-only table. A table that cannot be stored
// takes its new instance away again; the blob stays.
std::expected<command_dto::DatasetImportReply, std::string> add_dataset(
    NotebookHandle& handle, DropEventAllowList& drops, const command_dto::AddDatasetRequest& request);
std::expected<command_dto::DatasetImportReply, std::string> paste_dataset(
    NotebookHandle& handle, const command_dto::PasteDatasetRequest& request);

// Edits of an editable table; each answers nothing on success, after its event and search upkeep.
std::expected<void, std::string> add_column(NotebookHandle& handle,
                                            const command_dto::AddColumnRequest& request);
std::expected<void, std::string> delete_column(NotebookHandle& handle,
                                               const command_dto::DeleteColumnRequest& request);
std::expected<void, std::string> rename_column(NotebookHandle& handle,
                                               const command_dto::RenameColumnRequest& request);
std::expected<void, std::string> reorder_column(NotebookHandle& handle,
                                                const command_dto::ReorderColumnRequest& request);
std::expected<void, std::string> insert_row(NotebookHandle& handle,
                                            const command_dto::InsertRowRequest& request);
// The row must belong to the table of `instance_id`.
std::expected<void, std::string> delete_row(NotebookHandle& handle,
                                            const command_dto::DeleteRowRequest& request);
// The row must belong to the table of `instance_id`.
std::expected<void, std::string> update_cell(NotebookHandle& handle,
                                             const command_dto::UpdateCellRequest& request);

// The table of the instance (none when it has none, or the instance does not exist); also on a
// read-only notebook. Records nothing.
std::expected<std::optional<command_dto::DatasetDto>, std::string> list_dataset(
    NotebookHandle& handle, const command_dto::ListDatasetRequest& request);

// New `spreadsheet` instances with their table: blank (three columns, three empty rows), a blank
// form target (nothing), a form target with another table's columns, an editable copy of another
// table. The instance is removed again when its table cannot be stored.
std::expected<InstanceDto, std::string> create_editable_table(
    NotebookHandle& handle, const command_dto::CreateEditableTableRequest& request);
std::expected<InstanceDto, std::string> create_blank_form_target(
    NotebookHandle& handle, const command_dto::CreateBlankFormTargetRequest& request);
std::expected<InstanceDto, std::string> create_form_target(
    NotebookHandle& handle, const command_dto::CreateFormTargetRequest& request);
std::expected<InstanceDto, std::string> convert_to_editable(
    NotebookHandle& handle, const command_dto::ConvertToEditableRequest& request);

// The key `add_column` gives a new column: "c" and one more than the largest n among the existing
// keys of the form "c" + optional sign + decimal digits in the signed 64-bit range ("c0" when
// none); none when that largest n is the 64-bit maximum.
std::optional<std::string> next_column_key(std::span<const std::string> existing_keys);

}  // namespace quillstow::dataset_dispatch
