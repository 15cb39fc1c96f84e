/*
 * Describes the table commands' requests as field tables, each built once and shared by reference.
 * They fall into two groups. Requests that put a table on a page list only their own fields and
 * let `with_placement` add the common ones; requests that list or edit an existing table spell out
 * every field and start with its `instance_id`. The codecs settle which fields there are and their
 * JSON types, and leave the meaning of ids, keys and embedded JSON text alone.
 */
#include "protocol/table_requests.hpp"

#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

// The record type is an alias of `FilePlacementRequest`, so the `path` member comes from there;
// the name given to the codec is still that of this command.
const RecordCodec<AddDatasetRequest>& add_dataset_request_codec() {
  static const RecordCodec<AddDatasetRequest> c("AddDatasetRequest",
                                                with_placement<AddDatasetRequest>({
                                                    required("path", &AddDatasetRequest::path, json::text()),
                                                }));
  return c;
}

// The pasted table travels as one string and is not split into rows or cells here.
const RecordCodec<PasteDatasetRequest>& paste_dataset_request_codec() {
  static const RecordCodec<PasteDatasetRequest> c(
      "PasteDatasetRequest", with_placement<PasteDatasetRequest>({
                                 required("text", &PasteDatasetRequest::text, json::text()),
                             }));
  return c;
}

// The list of own fields is empty, since the file is not part of the request: what remains is the
// placement alone.
const RecordCodec<PickDatasetRequest>& pick_dataset_request_codec() {
  static const RecordCodec<PickDatasetRequest> c("PickDatasetRequest",
                                                 with_placement<PickDatasetRequest>({}));
  return c;
}

// Has the same C++ type as the codecs for picking a table and for a blank form target, all three
// being aliases of `PagePlacementRequest`. The compiler will not notice if one is used for
// another; they differ in the record name they carry.
const RecordCodec<CreateEditableTableRequest>& create_editable_table_request_codec() {
  static const RecordCodec<CreateEditableTableRequest> c("CreateEditableTableRequest",
                                                         with_placement<CreateEditableTableRequest>({}));
  return c;
}

// Kept as a codec of its own although its fields equal those of the two above, so that the record
// goes by its own name.
const RecordCodec<CreateBlankFormTargetRequest>& create_blank_form_target_request_codec() {
  static const RecordCodec<CreateBlankFormTargetRequest> c("CreateBlankFormTargetRequest",
                                                           with_placement<CreateBlankFormTargetRequest>({}));
  return c;
}

// Two instances are involved: `source_instance_id` names the table to convert, and the placement
// says where the result goes.
const RecordCodec<ConvertToEditableRequest>& convert_to_editable_request_codec() {
  static const RecordCodec<ConvertToEditableRequest> c(
      "ConvertToEditableRequest",
      with_placement<ConvertToEditableRequest>({
          required("source_instance_id", &ConvertToEditableRequest::source_instance_id, json::text()),
      }));
  return c;
}

// The record is an alias of `ConvertToEditableRequest`, so both tables fill the same member; a
// field added to that struct has to be listed in both.
const RecordCodec<CreateFormTargetRequest>& create_form_target_request_codec() {
  static const RecordCodec<CreateFormTargetRequest> c(
      "CreateFormTargetRequest",
      with_placement<CreateFormTargetRequest>({
          required("source_instance_id", &CreateFormTargetRequest::source_instance_id, json::text()),
      }));
  return c;
}

// `sort_col_key` is the only field in these tables that is not required. `descending` must be sent
// even when no sort column is, so `{"instance_id":"i1","descending":false}` is the shortest form
// that decodes.
const RecordCodec<ListDatasetRequest>& list_dataset_request_codec() {
  static const RecordCodec<ListDatasetRequest> c(
      "ListDatasetRequest",
      {
          required("instance_id", &ListDatasetRequest::instance_id, json::text()),
          json::optional("sort_col_key", &ListDatasetRequest::sort_col_key, json::text()),
          required("descending", &ListDatasetRequest::descending, json::boolean()),
      });
  return c;
}

// `type_hint` is read as free text, so any word decodes. `position` is a signed 64-bit number: -1
// decodes as well as 3, because this table sets no range.
const RecordCodec<AddColumnRequest>& add_column_request_codec() {
  static const RecordCodec<AddColumnRequest> c(
      "AddColumnRequest", {
                              required("instance_id", &AddColumnRequest::instance_id, json::text()),
                              required("name", &AddColumnRequest::name, json::text()),
                              required("type_hint", &AddColumnRequest::type_hint, json::text()),
                              required("position", &AddColumnRequest::position, json::i64()),
                          });
  return c;
}

// The column is addressed by its key within the instance, not by its name or position.
const RecordCodec<DeleteColumnRequest>& delete_column_request_codec() {
  static const RecordCodec<DeleteColumnRequest> c(
      "DeleteColumnRequest", {
                                 required("instance_id", &DeleteColumnRequest::instance_id, json::text()),
                                 required("col_key", &DeleteColumnRequest::col_key, json::text()),
                             });
  return c;
}

// The key finds the column and `new_name` replaces what is displayed; the request has no field for
// a new key.
const RecordCodec<RenameColumnRequest>& rename_column_request_codec() {
  static const RecordCodec<RenameColumnRequest> c(
      "RenameColumnRequest", {
                                 required("instance_id", &RenameColumnRequest::instance_id, json::text()),
                                 required("col_key", &RenameColumnRequest::col_key, json::text()),
                                 required("new_name", &RenameColumnRequest::new_name, json::text()),
                             });
  return c;
}

// Carries one column and its target position, not the whole new order, so the shifting of the
// other columns is not spelled out in the request.
const RecordCodec<ReorderColumnRequest>& reorder_column_request_codec() {
  static const RecordCodec<ReorderColumnRequest> c(
      "ReorderColumnRequest", {
                                  required("instance_id", &ReorderColumnRequest::instance_id, json::text()),
                                  required("col_key", &ReorderColumnRequest::col_key, json::text()),
                                  required("new_position", &ReorderColumnRequest::new_position, json::i64()),
                              });
  return c;
}

// `cells` is a string that contains JSON, not a nested object: `"cells":"{\"c1\":5}"` decodes,
// while `"cells":{"c1":5}` is refused as not being a string.
const RecordCodec<InsertRowRequest>& insert_row_request_codec() {
  static const RecordCodec<InsertRowRequest> c(
      "InsertRowRequest", {
                              required("instance_id", &InsertRowRequest::instance_id, json::text()),
                              required("cells", &InsertRowRequest::cells, json::text()),
                          });
  return c;
}

// A row is addressed by its id, which does not depend on the sort order of a listing as a row
// number would.
const RecordCodec<DeleteRowRequest>& delete_row_request_codec() {
  static const RecordCodec<DeleteRowRequest> c(
      "DeleteRowRequest", {
                              required("instance_id", &DeleteRowRequest::instance_id, json::text()),
                              required("row_id", &DeleteRowRequest::row_id, json::text()),
                          });
  return c;
}

// The value is JSON text inside a JSON string, so its type survives: the number 5 is sent as
// `"5"`, and the text 5 as `"\"5\""` with its own quotes.
const RecordCodec<UpdateCellRequest>& update_cell_request_codec() {
  static const RecordCodec<UpdateCellRequest> c(
      "UpdateCellRequest", {
                               required("instance_id", &UpdateCellRequest::instance_id, json::text()),
                               required("row_id", &UpdateCellRequest::row_id, json::text()),
                               required("col_key", &UpdateCellRequest::col_key, json::text()),
                               required("value_json", &UpdateCellRequest::value_json, json::text()),
                           });
  return c;
}

}  // namespace quillstow::command_dto
