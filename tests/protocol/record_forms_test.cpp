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

// Runs a table of request records through their codecs and compares the outcome with the exact
// text the writer should produce. Each row pairs a codec, wrapped by via as a decoder, with one
// object text. The test parses that text, then derives two more inputs from it: an array of the
// member values and an object with its members reversed. All three must give the same outcome, "ok
// " followed by the row's text. A row is thus both input and expected output, so its text has to
// be in the writer's own compact form.
struct Form {
  // Used only as the label of a failed check, so a wrong name here would mislead the reader but
  // not change the result.
  const char* record;
  // Takes a parsed json::Value and gives an outcome that is compared with a string. Having one
  // type for all rows is what lets codecs of unrelated records share an array and a loop.
  Decode decode;
  // A plain pointer that owns nothing. Rows built from geometry point into std::string locals of
  // the test, so those strings must outlive the array and stay unchanged.
  const char* object;  // every field, in declared order, as the writer writes them
};

// The checks inside the loop are EXPECTs labelled with the record, so one run reports each codec
// that disagrees instead of stopping at the first. A new request record is covered once it has a
// row here.
TEST(RecordForms, ObjectAndArrayDecodeAlike) {
  // Five members with no comma at either end, so each text that uses it supplies its own
  // separators. The negative x and z_index show that these fields are read and written as signed
  // numbers.
  const char* const geometry = R"("x":-1,"y":2,"width":30,"height":40,"z_index":-5)";
  // The std::string wrapper is needed because two character pointers cannot be joined with +.
  // Geometry falls between source_hash and settings, the place where the record declares it; in
  // the array form x is therefore the fourth element, and a misplaced member would be decoded as a
  // different field.
  const std::string create_instance = std::string(R"({"page_id":"p","kind":"picture","source_hash":"h",)") +
                                      geometry + R"(,"settings":"{}"})";
  // z_minor comes straight after z_index and before settings. Inside the raw string the
  // backslashes are real characters, so settings decodes to the text {"a":1} and the writer has to
  // escape its quotes again to match.
  const std::string update_instance =
      std::string(R"({"id":"i",)") + geometry + R"(,"z_minor":3,"settings":"{\"a\":1}"})";
  // Unlike the sketch text, this one has a member after settings, so page_opening is the last
  // array element.
  const std::string rich_text =
      std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}","page_opening":true})";
  const std::string sketch = std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  // Shared by four rows whose records have the same members: the two pick requests, the editable
  // table and the blank form target.
  const std::string placed = std::string(R"({"page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string add_dataset =
      std::string(R"({"path":"/t.csv","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  // The \n is a JSON escape, not a line break in the source. It decodes to a newline inside the
  // pasted text and must be written back as the same two characters.
  const std::string paste_dataset =
      std::string(R"({"text":"a,b\n1,2","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  // Serves both ConvertToEditableRequest and CreateFormTargetRequest, which take the source
  // instance ahead of the page.
  const std::string from_source =
      std::string(R"({"source_instance_id":"s","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  const std::string add_ics =
      std::string(R"({"path":"/c.ics","page_id":"p",)") + geometry + R"(,"settings":"{}"})";
  // Texts must match the writer byte for byte: no spaces, declared order, and 17.0 rather than 17
  // for version. Optional members without a value are spelled as null, as with new_parent_id in
  // MoveNodeRequest; leaving one out would change the expected text and shift the later elements
  // of the array form. Nested records such as destination, plan and position keep their object
  // form in all three inputs, since only the outermost level is rearranged. Empty strings and
  // UTF-8 text appear as ordinary values: UnlockRequest has an empty passphrase, and "new é" stays
  // unescaped.
  const Form forms[] = {
      {"OpenNotebookRequest", via(open_notebook_request_codec()), R"({"path":"/n.quillstow"})"},
      {"NodeRef", via(node_ref_codec()), R"({"node_id":"n"})"},
      {"BackupRequest", via(backup_request_codec()), R"({"destination":{"kind":"path","path":"/b"}})"},
      {"GenerationRequest", via(generation_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"generation_id":"g"})"},
      {"RepairPlanDto", via(repair_plan_codec()),
       R"({"recompute_refcounts":true,"remove_orphan_files":false,"vacuum":true,"rebuild_search_index":false})"},
      {"BundlePathRequest", via(bundle_path_request_codec()), R"({"bundle_root":"/b"})"},
      {"RecordShutdownRequest", via(record_shutdown_request_codec()),
       R"({"flush_ok":false,"failed_stores":2,"timed_out":true})"},
      {"HealthCheckRequest", via(health_check_request_codec()), R"({"message":"ping"})"},
      {"CheckNotebookHealthRequest", via(check_notebook_health_request_codec()), R"({"quick":true})"},
      {"RepairNotebookRequest", via(repair_notebook_request_codec()),
       R"({"plan":{"recompute_refcounts":false,"remove_orphan_files":true,"vacuum":false,"rebuild_search_index":true}})"},
      {"GetChildrenRequest", via(get_children_request_codec()), R"({"parent_id":"n"})"},
      {"NewNode", via(new_node_codec()),
       R"({"kind":"group","parent_id":"r","name":"G","position":{"type":"before","sibling_id":"s"}})"},
      {"RenameRequest", via(rename_request_codec()), R"({"node_id":"n","new_name":"B"})"},
      {"MoveNodeRequest", via(move_node_request_codec()),
       R"({"node_id":"n","new_parent_id":null,"position":{"type":"after","sibling_id":"s"}})"},
      {"ArchiveNodeRequest", via(archive_node_request_codec()),
       R"({"node_id":"n","reason":"other","note":"why"})"},
      {"SetNodeSettingsRequest", via(set_node_settings_request_codec()),
       R"({"node_id":"n","settings":"{}"})"},
      {"SetTemplateFlagRequest", via(set_template_flag_request_codec()),
       R"({"node_id":"n","is_template":true})"},
      {"MakeTemplateRequest", via(make_template_request_codec()), R"({"source_page_id":"p"})"},
      {"NewFromTemplateRequest", via(new_from_template_request_codec()),
       R"({"template_page_id":"t","parent_id":"p"})"},
      {"CopyPageCanvasesRequest", via(copy_page_canvases_request_codec()),
       R"({"source_page_id":"a","dest_page_id":"b"})"},
      {"ListInstancesRequest", via(list_instances_request_codec()), R"({"page_id":"p"})"},
      {"ResolveCanvasRequest", via(resolve_canvas_request_codec()), R"({"canvas_id":"c"})"},
      {"CreateInstanceRequest", via(create_instance_request_codec()), create_instance.c_str()},
      {"UpdateInstanceRequest", via(update_instance_request_codec()), update_instance.c_str()},
      {"ArchiveInstanceRequest", via(archive_instance_request_codec()),
       R"({"id":"i","reason":"wrong","note":null})"},
      {"RetrieveInstanceRequest", via(retrieve_instance_request_codec()), R"({"id":"i"})"},
      {"DeleteInstanceRequest", via(delete_instance_request_codec()), R"({"id":"i"})"},
      {"CreateGroupRequest", via(create_group_request_codec()),
       R"({"page_id":"p","parent_group_id":"g","settings":"{}"})"},
      {"ListGroupsRequest", via(list_groups_request_codec()), R"({"page_id":"p"})"},
      {"DeleteGroupRequest", via(delete_group_request_codec()), R"({"id":"g"})"},
      {"GroupMembershipRequest", via(group_membership_request_codec()),
       R"({"group_id":"g","instance_ids":["a","b"]})"},
      {"UngroupInstancesRequest", via(ungroup_instances_request_codec()), R"({"instance_ids":["a"]})"},
      {"CreateRichTextInstanceRequest", via(create_rich_text_instance_request_codec()), rich_text.c_str()},
      {"GetRichTextInstanceRequest", via(get_rich_text_instance_request_codec()), R"({"instance_id":"i"})"},
      {"SetRichTextInstanceDocRequest", via(set_rich_text_instance_doc_request_codec()),
       R"({"instance_id":"i","data":"{\"type\":\"doc\"}"})"},
      {"CreateSketchInstanceRequest", via(create_sketch_instance_request_codec()), sketch.c_str()},
      {"GetSketchInstanceRequest", via(get_sketch_instance_request_codec()), R"({"instance_id":"i"})"},
      {"SetSketchInstanceDocRequest", via(set_sketch_instance_doc_request_codec()),
       R"({"instance_id":"i","data":"[]"})"},
      {"SetItemMetaRequest", via(set_item_meta_request_codec()),
       R"({"source_kind":"node","source_id":"n","key":"k","value":{"type":"datetime","epoch_secs":1.5,"iso8601":"1970"}})"},
      {"AddPhotoRequest", via(add_photo_request_codec()), R"({"path":"/p.png"})"},
      {"GetBlobBytesRequest", via(get_blob_bytes_request_codec()), R"({"sha256":"ab"})"},
      // Tables, forms and calendars.
      {"AddDatasetRequest", via(add_dataset_request_codec()), add_dataset.c_str()},
      {"PasteDatasetRequest", via(paste_dataset_request_codec()), paste_dataset.c_str()},
      {"PickDatasetRequest", via(pick_dataset_request_codec()), placed.c_str()},
      {"CreateEditableTableRequest", via(create_editable_table_request_codec()), placed.c_str()},
      {"CreateBlankFormTargetRequest", via(create_blank_form_target_request_codec()), placed.c_str()},
      {"ConvertToEditableRequest", via(convert_to_editable_request_codec()), from_source.c_str()},
      {"CreateFormTargetRequest", via(create_form_target_request_codec()), from_source.c_str()},
      {"ListDatasetRequest", via(list_dataset_request_codec()),
       R"({"instance_id":"i","sort_col_key":"c2","descending":true})"},
      {"AddColumnRequest", via(add_column_request_codec()),
       R"({"instance_id":"i","name":"Qty","type_hint":"number","position":-1})"},
      {"DeleteColumnRequest", via(delete_column_request_codec()), R"({"instance_id":"i","col_key":"c1"})"},
      {"RenameColumnRequest", via(rename_column_request_codec()),
       R"({"instance_id":"i","col_key":"c1","new_name":"N"})"},
      {"ReorderColumnRequest", via(reorder_column_request_codec()),
       R"({"instance_id":"i","col_key":"c1","new_position":3})"},
      {"InsertRowRequest", via(insert_row_request_codec()), R"({"instance_id":"i","cells":"{}"})"},
      {"DeleteRowRequest", via(delete_row_request_codec()), R"({"instance_id":"i","row_id":"r"})"},
      {"UpdateCellRequest", via(update_cell_request_codec()),
       R"({"instance_id":"i","row_id":"r","col_key":"c1","value_json":"12.5"})"},
      {"ReadFormAnswersFileRequest", via(read_form_answers_file_request_codec()),
       R"({"page_id":"p","format":"csv","destination":{"kind":"bundle"}})"},
      {"WriteFormAnswersFileRequest", via(write_form_answers_file_request_codec()),
       R"({"page_id":"p","format":"json","text":"[]","destination":{"kind":"external","folder":"/f"}})"},
      {"AddIcsRequest", via(add_ics_request_codec()), add_ics.c_str()},
      {"PickIcsRequest", via(pick_ics_request_codec()), placed.c_str()},
      {"ListCalendarEventsRequest", via(list_calendar_events_request_codec()), R"({"instance_id":"i"})"},
      {"GetCalendarEventDetailRequest", via(get_calendar_event_detail_request_codec()),
       R"({"event_id":"e"})"},
      // Tags and item metadata.
      {"CreateOrGetTagRequest", via(create_or_get_tag_request_codec()), R"({"name":"Red"})"},
      {"RenameTagRequest", via(rename_tag_request_codec()), R"({"tag_id":"t","new_name":"B"})"},
      {"MergeTagsRequest", via(merge_tags_request_codec()), R"({"loser_id":"l","winner_id":"w"})"},
      {"DeleteTagRequest", via(delete_tag_request_codec()), R"({"tag_id":"t"})"},
      {"ApplyTagRequest", via(apply_tag_request_codec()),
       R"({"tag_id":"t","source_kind":"node","source_id":"n"})"},
      {"RemoveTagRequest", via(remove_tag_request_codec()),
       R"({"tag_id":"t","source_kind":"instance","source_id":"i"})"},
      {"ListTagsForItemRequest", via(list_tags_for_item_request_codec()),
       R"({"source_kind":"node","source_id":"n"})"},
      {"CreateTagAliasRequest", via(create_tag_alias_request_codec()), R"({"alias":"crimson","tag_id":"t"})"},
      {"DeleteTagAliasRequest", via(delete_tag_alias_request_codec()), R"({"alias":"a"})"},
      {"ListTagAliasesRequest", via(list_tag_aliases_request_codec()), R"({"tag_id":"t"})"},
      {"GetItemMetaRequest", via(get_item_meta_request_codec()), R"({"source_kind":"node","source_id":"n"})"},
      {"RemoveItemMetaRequest", via(remove_item_meta_request_codec()),
       R"({"source_kind":"node","source_id":"n","key":"place"})"},
      {"ParseSearchQueryRequest", via(parse_search_query_request_codec()),
       R"({"text":"a b","mode":"plain"})"},
      // Backups, destinations and encryption.
      {"RestoreRequest", via(restore_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"generation_id":"g","into_parent_dir":"/home/u","folder_name":"N"})"},
      {"BeginEncryptionRequest", via(begin_encryption_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"passphrase":"p w"})"},
      {"ConfirmEncryptionRequest", via(confirm_encryption_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"ABCD-EFGH"})"},
      {"CheckRecoveryCodeRequest", via(check_recovery_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"x"})"},
      {"UnlockRequest", via(unlock_request_codec()),
       R"({"destination":{"kind":"registered","entry_id":"e"},"passphrase":""})"},
      {"UnlockWithCodeRequest", via(unlock_with_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"c"})"},
      {"RotatePassphraseRequest", via(rotate_passphrase_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"current_passphrase":"old","new_passphrase":"new é"})"},
      {"RotateWithCodeRequest", via(rotate_with_code_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"transcribed":"c","new_passphrase":"n"})"},
      {"ReconcileReclaimRequest", via(reconcile_reclaim_request_codec()),
       R"({"destination":{"kind":"path","path":"/b"},"listing_asserted_complete":true})"},
      {"EraseRollbackFileRequest", via(erase_rollback_file_request_codec()), R"({"version":17.0})"},
      {"PairWithShortCodeRequest", via(pair_with_short_code_request_codec()),
       R"({"nickname":"n","address":"10.0.0.2:7443","short_code":"123-456"})"},
      {"SaveHostDestinationRequest", via(save_host_destination_request_codec()),
       R"({"entry_id":"e","nickname":"n","pairing_code":null})"},
      {"SaveObjectStoreDestinationRequest", via(save_object_store_destination_request_codec()),
       R"({"entry_id":null,"nickname":"n","bucket":"b","region":"r","host":"s3.test","addressing":"virtual-hosted",)"
       R"("access_key_id":"AK","secret_access_key":"SK"})"},
  };
  for (const Form& f : forms) {
    // Parsed afresh for each row; the array and the reversed object below are both built from this
    // one value.
    auto object = json::parse(f.object);
    // A row that is not valid JSON ends the whole test, because the lines below dereference the
    // result.
    ASSERT_TRUE(object) << f.record;
    json::Array elements;
    // Drops the names and keeps the values, which relies on the object being walked in the order
    // of its text. RenameRequest's {"node_id":"n","new_name":"B"} becomes ["n","B"].
    for (const auto& [key, value] : object->as_object()) elements.push_back(value);
    // One expected outcome for all three inputs: whichever form was read, the writer answers with
    // the object form.
    const std::string written = std::string("ok ") + f.object;
    // Checks the plain round trip first. If this fails too, the row's text or the codec is at
    // fault rather than the handling of arrays or order.
    EXPECT_EQ(f.decode(*object), written) << f.record;
    // A record with one member still needs its brackets here: NodeRef is read from ["n"], not from
    // a bare "n".
    EXPECT_EQ(f.decode(json::Value(elements)), written) << f.record;
    // Members in another order decode alike.
    json::Object reversed;
    // Walks backwards from end(), which must not be dereferenced, so the step back comes before
    // the use. An object without members would skip the loop.
    for (auto it = object->as_object().end(); it != object->as_object().begin();) {
      --it;
      // Inserting from last to first gives {"new_name":"B","node_id":"n"} for RenameRequest. For
      // records with a single member the result equals the original.
      reversed.insert(it->first, it->second);
    }
    // The expected text is still in declared order, so this shows that members are found by name
    // and that the order of the input does not leak into the output.
    EXPECT_EQ(f.decode(json::Value(reversed)), written) << f.record;
  }
}

}  // namespace
}  // namespace quillstow::command_dto
