// Every request record's decoder on arbitrary JSON: none may crash, and whatever decodes is
// written back and must decode again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "protocol/argument.hpp"
#include "protocol/canvas_requests.hpp"
#include "protocol/document_requests.hpp"
#include "protocol/notebook_requests.hpp"
#include "protocol/settings_records.hpp"
#include "protocol/shared_records.hpp"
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
