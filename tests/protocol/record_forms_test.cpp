// Every request record decodes its object form and its array form (the members' values in
// declared order) to the same value, which its writer writes back as the object form.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decode_outcome.hpp"
#include "json/codec.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/canvas_requests.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/form_calendar_requests.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/search_requests.hpp"
#include "protocol/shared_records.hpp"
#include "protocol/table_requests.hpp"
#include "protocol/tag_requests.hpp"
#include "protocol/tree_requests.hpp"

namespace quillstow::command_dto {
namespace {

using Decode = table::Outcome;
using table::via;

struct Form {
  const char* record;
  Decode decode;
  const char* object;  // every field, in declared order, as the writer writes them
};

TEST(RecordForms, ObjectAndArrayDecodeAlike) {
  const char* const geometry = R"("x":-1,"y":2,"width":30,"height":40,"z_index":-5)";
  const std::string create_instance = std::string(R"({"page_id":"p","kind":"picture","source_hash":"h",)") +
                                      geometry + R"(,"settings":"{}"})";
  const std::string update_instance =
      std::string(R"({"id":"i",)") + geometry + R"(,"z_minor":3,"settings":"{\"a\":1}"})";
  const std::string rich_text =
      std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}","page_opening":true})";
  const std::string sketch = std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string placed = std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string add_dataset =
      std::string(R"({"path":"/t.csv","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string paste_dataset =
      std::string(R"({"text":"a,b\n1,2","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string from_source =
      std::string(R"({"source_instance_id":"s","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string add_ics =
      std::string(R"({"path":"/c.ics","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const Form forms[] = {
      {"OpenNotebookRequest", via(decode_open_notebook_request, open_notebook_request_codec()),
       R"({"path":"/n.quillstow"})"},
      {"NodeRef", via(decode_node_ref, node_ref_codec()), R"({"node_id":"n"})"},
      {"BackupRequest", via(decode_backup_request, backup_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"}})"},
      {"GenerationRequest", via(decode_generation_request, generation_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"generation_id":"g"})"},
      {"RepairPlanDto", via(decode_repair_plan, repair_plan_codec()),
       R"({"recompute_refcounts":true,"remove_orphan_files":false,"vacuum":true,"rebuild_search_index":false})"},
      {"BundlePathRequest", via(decode_bundle_path_request, bundle_path_request_codec()),
       R"({"bundle_root":"/b"})"},
      {"RecordShutdownRequest", via(decode_record_shutdown_request, record_shutdown_request_codec()),
       R"({"flush_ok":false,"failed_stores":2,"timed_out":true})"},
      {"HealthCheckRequest", via(decode_health_check_request, health_check_request_codec()),
       R"({"message":"ping"})"},
      {"CheckNotebookHealthRequest",
       via(decode_check_notebook_health_request, check_notebook_health_request_codec()), R"({"quick":true})"},
      {"RepairNotebookRequest", via(decode_repair_notebook_request, repair_notebook_request_codec()),
       R"({"plan":{"recompute_refcounts":false,"remove_orphan_files":true,"vacuum":false,"rebuild_search_index":true}})"},
      {"GetChildrenRequest", via(decode_get_children_request, get_children_request_codec()),
       R"({"parent_id":"n"})"},
      {"NewNode", via(decode_new_node, new_node_codec()),
       R"({"kind":"group","parent_id":"r","name":"G","position":{"type":"before","sibling_id":"s"}})"},
      {"RenameRequest", via(decode_rename_request, rename_request_codec()),
       R"({"node_id":"n","new_name":"B"})"},
      {"MoveNodeRequest", via(decode_move_node_request, move_node_request_codec()),
       R"({"node_id":"n","new_parent_id":null,"position":{"type":"after","sibling_id":"s"}})"},
      {"ArchiveNodeRequest", via(decode_archive_node_request, archive_node_request_codec()),
       R"({"node_id":"n","reason":"other","note":"why"})"},
      {"SetNodeSettingsRequest", via(decode_set_node_settings_request, set_node_settings_request_codec()),
       R"({"node_id":"n","settings":"{}"})"},
      {"SetTemplateFlagRequest", via(decode_set_template_flag_request, set_template_flag_request_codec()),
       R"({"node_id":"n","is_template":true})"},
      {"MakeTemplateRequest", via(decode_make_template_request, make_template_request_codec()),
       R"({"source_page_id":"p"})"},
      {"NewFromTemplateRequest", via(decode_new_from_template_request, new_from_template_request_codec()),
       R"({"template_page_id":"t","parent_id":"p"})"},
      {"CopyPageCanvasesRequest", via(decode_copy_page_canvases_request, copy_page_canvases_request_codec()),
       R"({"source_page_id":"a","dest_page_id":"b"})"},
      {"ListInstancesRequest", via(decode_list_instances_request, list_instances_request_codec()),
       R"({"page_id":"p"})"},
      {"ResolveCanvasRequest", via(decode_resolve_canvas_request, resolve_canvas_request_codec()),
       R"({"canvas_id":"c"})"},
      {"CreateInstanceRequest", via(decode_create_instance_request, create_instance_request_codec()),
       create_instance.c_str()},
      {"UpdateInstanceRequest", via(decode_update_instance_request, update_instance_request_codec()),
       update_instance.c_str()},
      {"ArchiveInstanceRequest", via(decode_archive_instance_request, archive_instance_request_codec()),
       R"({"id":"i","reason":"wrong","note":null})"},
      {"RetrieveInstanceRequest", via(decode_retrieve_instance_request, retrieve_instance_request_codec()),
       R"({"id":"i"})"},
      {"DeleteInstanceRequest", via(decode_delete_instance_request, delete_instance_request_codec()),
       R"({"id":"i"})"},
      {"CreateGroupRequest", via(decode_create_group_request, create_group_request_codec()),
       R"({"page_id":"p","parent_group_id":"g","settings":"{}"})"},
      {"ListGroupsRequest", via(decode_list_groups_request, list_groups_request_codec()),
       R"({"page_id":"p"})"},
      {"DeleteGroupRequest", via(decode_delete_group_request, delete_group_request_codec()), R"({"id":"g"})"},
      {"GroupMembershipRequest", via(decode_group_membership_request, group_membership_request_codec()),
       R"({"group_id":"g","instance_ids":["a","b"]})"},
      {"UngroupInstancesRequest", via(decode_ungroup_instances_request, ungroup_instances_request_codec()),
       R"({"instance_ids":["a"]})"},
      {"CreateRichTextInstanceRequest",
       via(decode_create_rich_text_instance_request, create_rich_text_instance_request_codec()),
       rich_text.c_str()},
      {"GetRichTextInstanceRequest",
       via(decode_get_rich_text_instance_request, get_rich_text_instance_request_codec()),
       R"({"instance_id":"i"})"},
      {"SetRichTextInstanceDocRequest",
       via(decode_set_rich_text_instance_doc_request, set_rich_text_instance_doc_request_codec()),
       R"({"instance_id":"i","data":"{\"type\":\"doc\"}"})"},
      {"CreateSketchInstanceRequest",
       via(decode_create_sketch_instance_request, create_sketch_instance_request_codec()), sketch.c_str()},
      {"GetSketchInstanceRequest",
       via(decode_get_sketch_instance_request, get_sketch_instance_request_codec()),
       R"({"instance_id":"i"})"},
      {"SetSketchInstanceDocRequest",
       via(decode_set_sketch_instance_doc_request, set_sketch_instance_doc_request_codec()),
       R"({"instance_id":"i","data":"[]"})"},
      {"SetItemMetaRequest", via(decode_set_item_meta_request, set_item_meta_request_codec()),
       R"({"source_kind":"node","source_id":"n","key":"k","value":{"type":"datetime","epoch_secs":1.5,"iso8601":"1970"}})"},
      {"AddPhotoRequest", via(decode_add_photo_request, add_photo_request_codec()), R"({"path":"/p.png"})"},
      {"GetBlobBytesRequest", via(decode_get_blob_bytes_request, get_blob_bytes_request_codec()),
       R"({"sha256":"ab"})"},
      // Tables, forms and calendars.
      {"AddDatasetRequest", via(decode_add_dataset_request, add_dataset_request_codec()),
       add_dataset.c_str()},
      {"PasteDatasetRequest", via(decode_paste_dataset_request, paste_dataset_request_codec()),
       paste_dataset.c_str()},
      {"PickDatasetRequest", via(decode_pick_dataset_request, pick_dataset_request_codec()), placed.c_str()},
      {"CreateEditableTableRequest",
       via(decode_create_editable_table_request, create_editable_table_request_codec()), placed.c_str()},
      {"CreateBlankFormTargetRequest",
       via(decode_create_blank_form_target_request, create_blank_form_target_request_codec()),
       placed.c_str()},
      {"ConvertToEditableRequest",
       via(decode_convert_to_editable_request, convert_to_editable_request_codec()), from_source.c_str()},
      {"CreateFormTargetRequest", via(decode_create_form_target_request, create_form_target_request_codec()),
       from_source.c_str()},
      {"ListDatasetRequest", via(decode_list_dataset_request, list_dataset_request_codec()),
       R"({"instance_id":"i","sort_col_key":"c2","descending":true})"},
      {"AddColumnRequest", via(decode_add_column_request, add_column_request_codec()),
       R"({"instance_id":"i","name":"Qty","type_hint":"number","position":-1})"},
      {"DeleteColumnRequest", via(decode_delete_column_request, delete_column_request_codec()),
       R"({"instance_id":"i","col_key":"c1"})"},
      {"RenameColumnRequest", via(decode_rename_column_request, rename_column_request_codec()),
       R"({"instance_id":"i","col_key":"c1","new_name":"N"})"},
      {"ReorderColumnRequest", via(decode_reorder_column_request, reorder_column_request_codec()),
       R"({"instance_id":"i","col_key":"c1","new_position":3})"},
      {"InsertRowRequest", via(decode_insert_row_request, insert_row_request_codec()),
       R"({"instance_id":"i","cells":"{}"})"},
      {"DeleteRowRequest", via(decode_delete_row_request, delete_row_request_codec()),
       R"({"instance_id":"i","row_id":"r"})"},
      {"UpdateCellRequest", via(decode_update_cell_request, update_cell_request_codec()),
       R"({"instance_id":"i","row_id":"r","col_key":"c1","value_json":"12.5"})"},
      {"ReadFormAnswersFileRequest",
       via(decode_read_form_answers_file_request, read_form_answers_file_request_codec()),
       R"({"page_id":"p","format":"csv","destination":{"kind":"bundle"}})"},
      {"WriteFormAnswersFileRequest",
       via(decode_write_form_answers_file_request, write_form_answers_file_request_codec()),
       R"({"page_id":"p","format":"json","text":"[]","destination":{"kind":"external","folder":"/f"}})"},
      {"AddIcsRequest", via(decode_add_ics_request, add_ics_request_codec()), add_ics.c_str()},
      {"PickIcsRequest", via(decode_pick_ics_request, pick_ics_request_codec()), placed.c_str()},
      {"ListCalendarEventsRequest",
       via(decode_list_calendar_events_request, list_calendar_events_request_codec()),
       R"({"instance_id":"i"})"},
      {"GetCalendarEventDetailRequest",
       via(decode_get_calendar_event_detail_request, get_calendar_event_detail_request_codec()),
       R"({"event_id":"e"})"},
      // Tags and item metadata.
      {"CreateOrGetTagRequest", via(decode_create_or_get_tag_request, create_or_get_tag_request_codec()),
       R"({"name":"Red"})"},
      {"RenameTagRequest", via(decode_rename_tag_request, rename_tag_request_codec()),
       R"({"tag_id":"t","new_name":"B"})"},
      {"MergeTagsRequest", via(decode_merge_tags_request, merge_tags_request_codec()),
       R"({"loser_id":"l","winner_id":"w"})"},
      {"DeleteTagRequest", via(decode_delete_tag_request, delete_tag_request_codec()), R"({"tag_id":"t"})"},
      {"ApplyTagRequest", via(decode_apply_tag_request, apply_tag_request_codec()),
       R"({"tag_id":"t","source_kind":"node","source_id":"n"})"},
      {"RemoveTagRequest", via(decode_remove_tag_request, remove_tag_request_codec()),
       R"({"tag_id":"t","source_kind":"instance","source_id":"i"})"},
      {"ListTagsForItemRequest", via(decode_list_tags_for_item_request, list_tags_for_item_request_codec()),
       R"({"source_kind":"node","source_id":"n"})"},
      {"CreateTagAliasRequest", via(decode_create_tag_alias_request, create_tag_alias_request_codec()),
       R"({"alias":"crimson","tag_id":"t"})"},
      {"DeleteTagAliasRequest", via(decode_delete_tag_alias_request, delete_tag_alias_request_codec()),
       R"({"alias":"a"})"},
      {"ListTagAliasesRequest", via(decode_list_tag_aliases_request, list_tag_aliases_request_codec()),
       R"({"tag_id":"t"})"},
      {"GetItemMetaRequest", via(decode_get_item_meta_request, get_item_meta_request_codec()),
       R"({"source_kind":"node","source_id":"n"})"},
      {"RemoveItemMetaRequest", via(decode_remove_item_meta_request, remove_item_meta_request_codec()),
       R"({"source_kind":"node","source_id":"n","key":"place"})"},
      {"ParseSearchQueryRequest", via(decode_parse_search_query_request, parse_search_query_request_codec()),
       R"({"text":"a b","mode":"plain"})"},
      // Backups, destinations and encryption.
      {"RestoreRequest", via(decode_restore_request, restore_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"generation_id":"g","into_parent_dir":"/home/u","folder_name":"N"})"},
      {"BeginEncryptionRequest", via(decode_begin_encryption_request, begin_encryption_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"passphrase":"p w"})"},
      {"ConfirmEncryptionRequest", via(decode_confirm_encryption_request, confirm_encryption_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"ABCD-EFGH"})"},
      {"CheckRecoveryCodeRequest",
       via(decode_check_recovery_code_request, check_recovery_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"x"})"},
      {"UnlockRequest", via(decode_unlock_request, unlock_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"passphrase":""})"},
      {"UnlockWithCodeRequest", via(decode_unlock_with_code_request, unlock_with_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"c"})"},
      {"RotatePassphraseRequest", via(decode_rotate_passphrase_request, rotate_passphrase_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"current_passphrase":"old","new_passphrase":"new é"})"},
      {"RotateWithCodeRequest", via(decode_rotate_with_code_request, rotate_with_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"c","new_passphrase":"n"})"},
      {"ReconcileReclaimRequest", via(decode_reconcile_reclaim_request, reconcile_reclaim_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"listing_asserted_complete":true})"},
      {"EraseRollbackFileRequest",
       via(decode_erase_rollback_file_request, erase_rollback_file_request_codec()), R"({"version":17.0})"},
      {"PairWithShortCodeRequest",
       via(decode_pair_with_short_code_request, pair_with_short_code_request_codec()),
       R"({"nickname":"n","address":"10.0.0.2:7443","short_code":"123-456"})"},
      {"SaveHostDestinationRequest",
       via(decode_save_host_destination_request, save_host_destination_request_codec()),
       R"({"entry_id":"e","nickname":"n","pairing_code":null})"},
      {"SaveObjectStoreDestinationRequest",
       via(decode_save_object_store_destination_request, save_object_store_destination_request_codec()),
       R"({"entry_id":null,"nickname":"n","bucket":"b","region":"r","host":"s3.test","addressing":"virtual-hosted",)"
       R"("access_key_id":"AK","secret_access_key":"SK"})"},
  };
  for (const Form& f : forms) {
    auto object = json::parse(f.object);
    ASSERT_TRUE(object) << f.record;
    json::Array elements;
    for (const auto& [key, value] : object->as_object()) elements.push_back(value);
    const std::string written = std::string("ok ") + f.object;
    EXPECT_EQ(f.decode(*object), written) << f.record;
    EXPECT_EQ(f.decode(json::Value(elements)), written) << f.record;
    // Members in another order decode alike.
    json::Object reversed;
    for (auto it = object->as_object().end(); it != object->as_object().begin();) {
      --it;
      reversed.insert(it->first, it->second);
    }
    EXPECT_EQ(f.decode(json::Value(reversed)), written) << f.record;
  }
}

}  // namespace
}  // namespace quillstow::command_dto
