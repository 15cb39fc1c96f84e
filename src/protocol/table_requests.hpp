// The request records of the table commands: tables placed on a page (from a file, pasted text,
// a picker, empty, or converted from another table) and the edits of an editable table's
// columns, rows and cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

using AddDatasetRequest = FilePlacementRequest;  // `path`: a CSV or JSON file
using PickDatasetRequest = PagePlacementRequest;
using CreateEditableTableRequest = PagePlacementRequest;
using CreateBlankFormTargetRequest = PagePlacementRequest;

// The record's own field comes first on the wire.
struct PasteDatasetRequest : PagePlacementRequest {
  // The only member added to the placement; the codec has to list it, as `with_placement` knows
  // only the common fields.
  std::string text;  // the pasted table
  // The defaulted comparison takes in the `PagePlacementRequest` base as well, so the same text
  // placed elsewhere is not equal.
  friend bool operator==(const PasteDatasetRequest&, const PasteDatasetRequest&) = default;
};

// Serves two commands through the alias below; a member added for one of them appears in the other
// as well.
struct ConvertToEditableRequest : PagePlacementRequest {
  // The table that is read from, as opposed to the page and place given by the base.
  std::string source_instance_id;
  friend bool operator==(const ConvertToEditableRequest&, const ConvertToEditableRequest&) = default;
};

using CreateFormTargetRequest = ConvertToEditableRequest;

// A read request, unlike the edits below: it picks one table and the order its rows are listed in.
struct ListDatasetRequest {
  std::string instance_id;
  // None means that no sort column was asked for, which is different from an empty string, a value
  // that decodes as a key.
  std::optional<std::string> sort_col_key;
  // The default serves records built in code; on the wire the flag has to be present.
  bool descending = false;
  friend bool operator==(const ListDatasetRequest&, const ListDatasetRequest&) = default;
};

// Has no key member: the sender gives a name and a type word, and cannot choose the column's key.
struct AddColumnRequest {
  std::string instance_id;
  std::string name;
  std::string type_hint;
  // Signed, like the position in the table reply; the 0 is only a starting value, since the field
  // is required when decoded.
  std::int64_t position = 0;
  friend bool operator==(const AddColumnRequest&, const AddColumnRequest&) = default;
};

// The instance and the key together identify the column, as in the rename and reorder requests.
struct DeleteColumnRequest {
  std::string instance_id;
  std::string col_key;
  friend bool operator==(const DeleteColumnRequest&, const DeleteColumnRequest&) = default;
};

// Holds the new name only, so a receiver that needs the old one has to look it up by `col_key`.
struct RenameColumnRequest {
  std::string instance_id;
  std::string col_key;
  std::string new_name;
  friend bool operator==(const RenameColumnRequest&, const RenameColumnRequest&) = default;
};

// States where the column should end up, not how far it moves: 2 means position 2, whatever the
// column's position was before.
struct ReorderColumnRequest {
  std::string instance_id;
  std::string col_key;
  std::int64_t new_position = 0;
  friend bool operator==(const ReorderColumnRequest&, const ReorderColumnRequest&) = default;
};

// Neither a row id nor a position is given, so the sender cannot decide either of them.
struct InsertRowRequest {
  std::string instance_id;
  std::string cells;  // a JSON object of cells by column key
  friend bool operator==(const InsertRowRequest&, const InsertRowRequest&) = default;
};

// Names one row; removing several takes a request for each.
struct DeleteRowRequest {
  std::string instance_id;
  std::string row_id;
  friend bool operator==(const DeleteRowRequest&, const DeleteRowRequest&) = default;
};

// Row and column together pick one cell, and both are given by identifiers, so a change in sorting
// or column order does not redirect the edit.
struct UpdateCellRequest {
  std::string instance_id;
  std::string row_id;
  std::string col_key;
  std::string value_json;  // the cell value as JSON text
  friend bool operator==(const UpdateCellRequest&, const UpdateCellRequest&) = default;
};

// The aliases above make several of these return the same C++ type, so the function name is what
// tells the commands apart; call the one that belongs to the command.
const json::RecordCodec<AddDatasetRequest>& add_dataset_request_codec();
const json::RecordCodec<PasteDatasetRequest>& paste_dataset_request_codec();
const json::RecordCodec<PickDatasetRequest>& pick_dataset_request_codec();
const json::RecordCodec<CreateEditableTableRequest>& create_editable_table_request_codec();
const json::RecordCodec<CreateBlankFormTargetRequest>& create_blank_form_target_request_codec();
const json::RecordCodec<ConvertToEditableRequest>& convert_to_editable_request_codec();
const json::RecordCodec<CreateFormTargetRequest>& create_form_target_request_codec();
const json::RecordCodec<ListDatasetRequest>& list_dataset_request_codec();
const json::RecordCodec<AddColumnRequest>& add_column_request_codec();
const json::RecordCodec<DeleteColumnRequest>& delete_column_request_codec();
const json::RecordCodec<RenameColumnRequest>& rename_column_request_codec();
const json::RecordCodec<ReorderColumnRequest>& reorder_column_request_codec();
const json::RecordCodec<InsertRowRequest>& insert_row_request_codec();
const json::RecordCodec<DeleteRowRequest>& delete_row_request_codec();
const json::RecordCodec<UpdateCellRequest>& update_cell_request_codec();

}  // namespace quillstow::command_dto
