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

// Decodes `v`, writes the record as text, parses and decodes that text, then writes it a second
// time; the two texts must match. Comparing texts rather than records means `T` needs no equality
// operator. The input is never compared with the output, so a codec may normalise what it reads,
// provided that its own output decodes and is stable from then on. A broken rule traps, which the
// fuzzer records as a crash on that input.
template <class T>
void round_trip(const json::Codec<T>& codec, const json::Value& v) {
  auto r = decode_with(codec, v);
  // A refusal is an ordinary outcome here, since the same value is offered to codecs for unrelated
  // records. The one demand on it is an error that is not empty.
  if (!r) {
    if (r.error().empty()) __builtin_trap();
    return;
  }
  const std::string text = json::encode(codec, *r);
  // The text goes through the full parser instead of being compared as it stands, so a codec whose
  // output is not valid JSON is caught here, before the second decode.
  auto again = json::parse(text);
  if (!again) __builtin_trap();
  auto second = decode_with(codec, *again);
  // The test of `second` has to come first: when the second decode refuses, the short circuit
  // reaches the trap without dereferencing an empty result.
  if (!second || json::encode(codec, *second) != text) __builtin_trap();
}

// Offers one value to each codec in turn, with no selector byte, so a single input can exercise
// several records whose shapes overlap. `v` is only read and `round_trip` hands nothing back, so
// the order of the calls carries no meaning. The list is kept by hand: a codec is exercised here
// only if it has a line of its own.
void all_records(const json::Value& v) {
  round_trip(open_notebook_request_codec(), v);
  round_trip(node_ref_codec(), v);
  round_trip(backup_request_codec(), v);
  round_trip(generation_request_codec(), v);
  round_trip(repair_plan_codec(), v);
  round_trip(node_kind_codec(), v);
  round_trip(node_position_codec(), v);
  round_trip(destination_ref_codec(), v);
  round_trip(meta_value_codec(), v);
  round_trip(form_file_destination_codec(), v);
  round_trip(bundle_path_request_codec(), v);
  round_trip(set_bundle_settings_request_codec(), v);
  round_trip(set_app_settings_request_codec(), v);
  round_trip(record_shutdown_request_codec(), v);
  round_trip(health_check_request_codec(), v);
  round_trip(check_notebook_health_request_codec(), v);
  round_trip(repair_notebook_request_codec(), v);
  round_trip(get_children_request_codec(), v);
  round_trip(new_node_codec(), v);
  round_trip(rename_request_codec(), v);
  round_trip(move_node_request_codec(), v);
  round_trip(archive_node_request_codec(), v);
  round_trip(set_node_settings_request_codec(), v);
  round_trip(set_template_flag_request_codec(), v);
  round_trip(make_template_request_codec(), v);
  round_trip(new_from_template_request_codec(), v);
  round_trip(copy_page_canvases_request_codec(), v);
  round_trip(list_instances_request_codec(), v);
  round_trip(resolve_canvas_request_codec(), v);
  round_trip(create_instance_request_codec(), v);
  round_trip(update_instance_request_codec(), v);
  round_trip(archive_instance_request_codec(), v);
  round_trip(retrieve_instance_request_codec(), v);
  round_trip(delete_instance_request_codec(), v);
  round_trip(create_group_request_codec(), v);
  round_trip(list_groups_request_codec(), v);
  round_trip(delete_group_request_codec(), v);
  round_trip(group_membership_request_codec(), v);
  round_trip(ungroup_instances_request_codec(), v);
  round_trip(create_rich_text_instance_request_codec(), v);
  round_trip(get_rich_text_instance_request_codec(), v);
  round_trip(set_rich_text_instance_doc_request_codec(), v);
  round_trip(create_sketch_instance_request_codec(), v);
  round_trip(get_sketch_instance_request_codec(), v);
  round_trip(set_sketch_instance_doc_request_codec(), v);
  round_trip(set_item_meta_request_codec(), v);
  round_trip(add_photo_request_codec(), v);
  round_trip(get_blob_bytes_request_codec(), v);
  round_trip(add_dataset_request_codec(), v);
  round_trip(paste_dataset_request_codec(), v);
  round_trip(pick_dataset_request_codec(), v);
  round_trip(create_editable_table_request_codec(), v);
  round_trip(create_blank_form_target_request_codec(), v);
  round_trip(convert_to_editable_request_codec(), v);
  round_trip(create_form_target_request_codec(), v);
  round_trip(list_dataset_request_codec(), v);
  round_trip(add_column_request_codec(), v);
  round_trip(delete_column_request_codec(), v);
  round_trip(rename_column_request_codec(), v);
  round_trip(reorder_column_request_codec(), v);
  round_trip(insert_row_request_codec(), v);
  round_trip(delete_row_request_codec(), v);
  round_trip(update_cell_request_codec(), v);
  round_trip(read_form_answers_file_request_codec(), v);
  round_trip(write_form_answers_file_request_codec(), v);
  round_trip(add_ics_request_codec(), v);
  round_trip(pick_ics_request_codec(), v);
  round_trip(list_calendar_events_request_codec(), v);
  round_trip(get_calendar_event_detail_request_codec(), v);
  round_trip(create_or_get_tag_request_codec(), v);
  round_trip(list_all_tags_request_codec(), v);
  round_trip(rename_tag_request_codec(), v);
  round_trip(merge_tags_request_codec(), v);
  round_trip(delete_tag_request_codec(), v);
  round_trip(apply_tag_request_codec(), v);
  round_trip(remove_tag_request_codec(), v);
  round_trip(list_tags_for_item_request_codec(), v);
  round_trip(create_tag_alias_request_codec(), v);
  round_trip(delete_tag_alias_request_codec(), v);
  round_trip(list_tag_aliases_request_codec(), v);
  round_trip(get_item_meta_request_codec(), v);
  round_trip(remove_item_meta_request_codec(), v);
  round_trip(parse_search_query_request_codec(), v);
  round_trip(search_query_request_codec(), v);
  round_trip(search_capabilities_request_codec(), v);
  round_trip(rebuild_search_index_request_codec(), v);
  round_trip(restore_request_codec(), v);
  round_trip(begin_encryption_request_codec(), v);
  round_trip(confirm_encryption_request_codec(), v);
  round_trip(check_recovery_code_request_codec(), v);
  round_trip(unlock_request_codec(), v);
  round_trip(unlock_with_code_request_codec(), v);
  round_trip(rotate_passphrase_request_codec(), v);
  round_trip(rotate_with_code_request_codec(), v);
  round_trip(reconcile_reclaim_request_codec(), v);
  round_trip(erase_rollback_file_request_codec(), v);
  round_trip(pair_with_short_code_request_codec(), v);
  round_trip(save_host_destination_request_codec(), v);
  round_trip(save_object_store_destination_request_codec(), v);
  // Giving the tree, branch and leaf codecs the top-level value directly lets an input reach each
  // of them without first satisfying a record around it.
  round_trip(search_ast_codec(), v);
  round_trip(search_ast_branch_codec(), v);
  round_trip(search_leaf_codec(), v);
  round_trip(search_mode_codec(), v);
  round_trip(addressing_style_codec(), v);
}

}  // namespace

// Tries the parsed value in two positions. For `{"req":{"a":1}}` the first pass gives every codec
// the outer object, and the second gives them `{"a":1}`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length is passed explicitly because the fuzzer's buffer has no terminator and may hold NUL
  // bytes.
  auto args = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Bytes that are not JSON end the run here as a normal result, as the parser has then already
  // been exercised.
  if (!args) return 0;
  // This pass must come before `payload` is built, because the move below leaves `*args` without a
  // dependable value.
  all_records(*args);
  // And as a command task takes it: the `req` member of the argument object.
  const ArgumentPayload payload(std::move(*args));
  auto req = take_argument(payload, "req", "fuzz");
  // The first `*` opens the result and the second reaches the JSON value it holds. If `req` could
  // not be taken, the run ends normally.
  if (req) all_records(**req);
  return 0;
}
