/*
 * Binds the JSON keys of the node tree and template requests to their records, with one lazily
 * built static codec per request. Required and optional follow the member types: each optional
 * entry fills a std::optional, so the command can tell a value that was not given from an empty
 * string. Kinds and positions go through their own codecs, while ids and names pass as plain text,
 * with no check here that a node exists.
 */
#include "protocol/tree_requests.hpp"

namespace quillstow::command_dto {

using json::optional;
using json::RecordCodec;
using json::required;

const RecordCodec<GetChildrenRequest>& get_children_request_codec() {
  static const RecordCodec<GetChildrenRequest> c(
      "GetChildrenRequest", {
                                optional("parent_id", &GetChildrenRequest::parent_id, json::text()),
                            });
  return c;
}

const RecordCodec<NewNode>& new_node_codec() {
  // NewNode belongs to the node store, so a change to that record must be matched here. The parent
  // is optional, but the position is required even then.
  static const RecordCodec<NewNode> c("NewNode",
                                      {
                                          required("kind", &NewNode::kind, node_kind_codec()),
                                          optional("parent_id", &NewNode::parent_id, json::text()),
                                          required("name", &NewNode::name, json::text()),
                                          required("position", &NewNode::position, node_position_codec()),
                                      });
  return c;
}

const RecordCodec<RenameRequest>& rename_request_codec() {
  static const RecordCodec<RenameRequest> c("RenameRequest",
                                            {
                                                required("node_id", &RenameRequest::node_id, json::text()),
                                                required("new_name", &RenameRequest::new_name, json::text()),
                                            });
  return c;
}

const RecordCodec<MoveNodeRequest>& move_node_request_codec() {
  // Only the new parent may be left out; the position must be given on every move. With
  // {"node_id":"n1","position":…} new_parent_id stays without a value, which the command sees as
  // different from an empty id.
  static const RecordCodec<MoveNodeRequest> c(
      "MoveNodeRequest", {
                             required("node_id", &MoveNodeRequest::node_id, json::text()),
                             optional("new_parent_id", &MoveNodeRequest::new_parent_id, json::text()),
                             required("position", &MoveNodeRequest::position, node_position_codec()),
                         });
  return c;
}

const RecordCodec<ArchiveNodeRequest>& archive_node_request_codec() {
  // The reason is required and taken as free text here, not through an enumeration codec, so no
  // set of allowed reasons is enforced at this point.
  static const RecordCodec<ArchiveNodeRequest> c(
      "ArchiveNodeRequest", {
                                required("node_id", &ArchiveNodeRequest::node_id, json::text()),
                                required("reason", &ArchiveNodeRequest::reason, json::text()),
                                optional("note", &ArchiveNodeRequest::note, json::text()),
                            });
  return c;
}

const RecordCodec<SetNodeSettingsRequest>& set_node_settings_request_codec() {
  // The settings travel as one string, not as a nested object: a client has to send them already
  // serialized, and this codec does not look inside.
  static const RecordCodec<SetNodeSettingsRequest> c(
      "SetNodeSettingsRequest", {
                                    required("node_id", &SetNodeSettingsRequest::node_id, json::text()),
                                    optional("settings", &SetNodeSettingsRequest::settings, json::text()),
                                });
  return c;
}

const RecordCodec<SetTemplateFlagRequest>& set_template_flag_request_codec() {
  static const RecordCodec<SetTemplateFlagRequest> c(
      "SetTemplateFlagRequest",
      {
          required("node_id", &SetTemplateFlagRequest::node_id, json::text()),
          required("is_template", &SetTemplateFlagRequest::is_template, json::boolean()),
      });
  return c;
}

const RecordCodec<MakeTemplateRequest>& make_template_request_codec() {
  static const RecordCodec<MakeTemplateRequest> c(
      "MakeTemplateRequest",
      {
          required("source_page_id", &MakeTemplateRequest::source_page_id, json::text()),
      });
  return c;
}

const RecordCodec<NewFromTemplateRequest>& new_from_template_request_codec() {
  // Unlike in NewNode, the parent is required, so this request cannot leave open where the new
  // page goes.
  static const RecordCodec<NewFromTemplateRequest> c(
      "NewFromTemplateRequest",
      {
          required("template_page_id", &NewFromTemplateRequest::template_page_id, json::text()),
          required("parent_id", &NewFromTemplateRequest::parent_id, json::text()),
      });
  return c;
}

const RecordCodec<CopyPageCanvasesRequest>& copy_page_canvases_request_codec() {
  // Source and destination are both strings, so exchanging the member pointers would compile and
  // copy the wrong way round.
  static const RecordCodec<CopyPageCanvasesRequest> c(
      "CopyPageCanvasesRequest",
      {
          required("source_page_id", &CopyPageCanvasesRequest::source_page_id, json::text()),
          required("dest_page_id", &CopyPageCanvasesRequest::dest_page_id, json::text()),
      });
  return c;
}

}  // namespace quillstow::command_dto
