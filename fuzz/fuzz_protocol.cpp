// Every request record's decoder on arbitrary JSON: none may crash, and whatever decodes is
// written back and must decode again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/canvas_requests.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/form_calendar_requests.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/search_query_tree.hpp"
#include "protocol/search_requests.hpp"
#include "protocol/settings_records.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/table_requests.hpp"
#include "protocol/tag_requests.hpp"
#include "protocol/tree_requests.hpp"

namespace {

using namespace quillstow;
using namespace quillstow::command_dto;

template <class T>
void round_trip(Decoded<T> (*decode)(const json::Value&), const json::Codec<T>& codec, const json::Value& v) {
  auto r = decode(v);
  if (!r) {
    if (r.error().empty()) __builtin_trap();
    return;
  }
  const std::string text = json::encode(codec, *r);
  auto again = json::parse(text);
  if (!again) __builtin_trap();
  auto second = decode(*again);
  if (!second || json::encode(codec, *second) != text) __builtin_trap();
}

void all_records(const json::Value& v) {
  round_trip(decode_open_notebook_request, open_notebook_request_codec(), v);
  round_trip(decode_node_ref, node_ref_codec(), v);
  round_trip(decode_backup_request, backup_request_codec(), v);
  round_trip(decode_generation_request, generation_request_codec(), v);
  round_trip(decode_repair_plan, repair_plan_codec(), v);
  round_trip(decode_node_kind, node_kind_codec(), v);
  round_trip(decode_node_position, node_position_codec(), v);
  round_trip(decode_destination_ref, destination_ref_codec(), v);
  round_trip(decode_meta_value, meta_value_codec(), v);
  round_trip(decode_form_file_destination, form_file_destination_codec(), v);
  round_trip(decode_bundle_path_request, bundle_path_request_codec(), v);
  round_trip(decode_set_bundle_settings_request, set_bundle_settings_request_codec(), v);
  round_trip(decode_set_app_settings_request, set_app_settings_request_codec(), v);
  round_trip(decode_record_shutdown_request, record_shutdown_request_codec(), v);
  round_trip(decode_health_check_request, health_check_request_codec(), v);
  round_trip(decode_check_notebook_health_request, check_notebook_health_request_codec(), v);
  round_trip(decode_repair_notebook_request, repair_notebook_request_codec(), v);
  round_trip(decode_get_children_request, get_children_request_codec(), v);
  round_trip(decode_new_node, new_node_codec(), v);
  round_trip(decode_rename_request, rename_request_codec(), v);
  round_trip(decode_move_node_request, move_node_request_codec(), v);
  round_trip(decode_archive_node_request, archive_node_request_codec(), v);
  round_trip(decode_set_node_settings_request, set_node_settings_request_codec(), v);
  round_trip(decode_set_template_flag_request, set_template_flag_request_codec(), v);
  round_trip(decode_make_template_request, make_template_request_codec(), v);
  round_trip(decode_new_from_template_request, new_from_template_request_codec(), v);
  round_trip(decode_copy_page_canvases_request, copy_page_canvases_request_codec(), v);
  round_trip(decode_list_instances_request, list_instances_request_codec(), v);
  round_trip(decode_resolve_canvas_request, resolve_canvas_request_codec(), v);
  round_trip(decode_create_instance_request, create_instance_request_codec(), v);
  round_trip(decode_update_instance_request, update_instance_request_codec(), v);
  round_trip(decode_archive_instance_request, archive_instance_request_codec(), v);
  round_trip(decode_retrieve_instance_request, retrieve_instance_request_codec(), v);
  round_trip(decode_delete_instance_request, delete_instance_request_codec(), v);
  round_trip(decode_create_group_request, create_group_request_codec(), v);
  round_trip(decode_list_groups_request, list_groups_request_codec(), v);
  round_trip(decode_delete_group_request, delete_group_request_codec(), v);
  round_trip(decode_group_membership_request, group_membership_request_codec(), v);
  round_trip(decode_ungroup_instances_request, ungroup_instances_request_codec(), v);
  round_trip(decode_create_rich_text_instance_request, create_rich_text_instance_request_codec(), v);
  round_trip(decode_get_rich_text_instance_request, get_rich_text_instance_request_codec(), v);
  round_trip(decode_set_rich_text_instance_doc_request, set_rich_text_instance_doc_request_codec(), v);
  round_trip(decode_create_sketch_instance_request, create_sketch_instance_request_codec(), v);
  round_trip(decode_get_sketch_instance_request, get_sketch_instance_request_codec(), v);
  round_trip(decode_set_sketch_instance_doc_request, set_sketch_instance_doc_request_codec(), v);
  round_trip(decode_set_item_meta_request, set_item_meta_request_codec(), v);
  round_trip(decode_add_photo_request, add_photo_request_codec(), v);
  round_trip(decode_get_blob_bytes_request, get_blob_bytes_request_codec(), v);
  round_trip(decode_add_dataset_request, add_dataset_request_codec(), v);
  round_trip(decode_paste_dataset_request, paste_dataset_request_codec(), v);
  round_trip(decode_pick_dataset_request, pick_dataset_request_codec(), v);
  round_trip(decode_create_editable_table_request, create_editable_table_request_codec(), v);
  round_trip(decode_create_blank_form_target_request, create_blank_form_target_request_codec(), v);
  round_trip(decode_convert_to_editable_request, convert_to_editable_request_codec(), v);
  round_trip(decode_create_form_target_request, create_form_target_request_codec(), v);
  round_trip(decode_list_dataset_request, list_dataset_request_codec(), v);
  round_trip(decode_add_column_request, add_column_request_codec(), v);
  round_trip(decode_delete_column_request, delete_column_request_codec(), v);
  round_trip(decode_rename_column_request, rename_column_request_codec(), v);
  round_trip(decode_reorder_column_request, reorder_column_request_codec(), v);
  round_trip(decode_insert_row_request, insert_row_request_codec(), v);
  round_trip(decode_delete_row_request, delete_row_request_codec(), v);
  round_trip(decode_update_cell_request, update_cell_request_codec(), v);
  round_trip(decode_read_form_answers_file_request, read_form_answers_file_request_codec(), v);
  round_trip(decode_write_form_answers_file_request, write_form_answers_file_request_codec(), v);
  round_trip(decode_add_ics_request, add_ics_request_codec(), v);
  round_trip(decode_pick_ics_request, pick_ics_request_codec(), v);
  round_trip(decode_list_calendar_events_request, list_calendar_events_request_codec(), v);
  round_trip(decode_get_calendar_event_detail_request, get_calendar_event_detail_request_codec(), v);
  round_trip(decode_create_or_get_tag_request, create_or_get_tag_request_codec(), v);
  round_trip(decode_list_all_tags_request, list_all_tags_request_codec(), v);
  round_trip(decode_rename_tag_request, rename_tag_request_codec(), v);
  round_trip(decode_merge_tags_request, merge_tags_request_codec(), v);
  round_trip(decode_delete_tag_request, delete_tag_request_codec(), v);
  round_trip(decode_apply_tag_request, apply_tag_request_codec(), v);
  round_trip(decode_remove_tag_request, remove_tag_request_codec(), v);
  round_trip(decode_list_tags_for_item_request, list_tags_for_item_request_codec(), v);
  round_trip(decode_create_tag_alias_request, create_tag_alias_request_codec(), v);
  round_trip(decode_delete_tag_alias_request, delete_tag_alias_request_codec(), v);
  round_trip(decode_list_tag_aliases_request, list_tag_aliases_request_codec(), v);
  round_trip(decode_get_item_meta_request, get_item_meta_request_codec(), v);
  round_trip(decode_remove_item_meta_request, remove_item_meta_request_codec(), v);
  round_trip(decode_parse_search_query_request, parse_search_query_request_codec(), v);
  round_trip(decode_search_query_request, search_query_request_codec(), v);
  round_trip(decode_search_capabilities_request, search_capabilities_request_codec(), v);
  round_trip(decode_rebuild_search_index_request, rebuild_search_index_request_codec(), v);
  round_trip(decode_restore_request, restore_request_codec(), v);
  round_trip(decode_begin_encryption_request, begin_encryption_request_codec(), v);
  round_trip(decode_confirm_encryption_request, confirm_encryption_request_codec(), v);
  round_trip(decode_check_recovery_code_request, check_recovery_code_request_codec(), v);
  round_trip(decode_unlock_request, unlock_request_codec(), v);
  round_trip(decode_unlock_with_code_request, unlock_with_code_request_codec(), v);
  round_trip(decode_rotate_passphrase_request, rotate_passphrase_request_codec(), v);
  round_trip(decode_rotate_with_code_request, rotate_with_code_request_codec(), v);
  round_trip(decode_reconcile_reclaim_request, reconcile_reclaim_request_codec(), v);
  round_trip(decode_erase_rollback_file_request, erase_rollback_file_request_codec(), v);
  round_trip(decode_pair_with_short_code_request, pair_with_short_code_request_codec(), v);
  round_trip(decode_save_host_destination_request, save_host_destination_request_codec(), v);
  round_trip(decode_save_object_store_destination_request, save_object_store_destination_request_codec(), v);
  round_trip(decode_search_ast, search_ast_codec(), v);
  round_trip(decode_search_ast_branch, search_ast_branch_codec(), v);
  round_trip(decode_search_leaf, search_leaf_codec(), v);
  round_trip(decode_search_mode, search_mode_codec(), v);
  round_trip(decode_addressing_style, addressing_style_codec(), v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto args = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  all_records(*args);
  // And as a command task takes it: the `req` member of the argument object.
  const ArgumentPayload payload(std::move(*args));
  auto req = take_argument(payload, "req", "fuzz");
  if (req) all_records(**req);
  return 0;
}
