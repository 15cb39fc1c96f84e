// The request records of the node tree and template commands. `NewNode` is the node store's own
// record; the others are plain records of the command side.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "notebook/nodes.hpp"
#include "protocol/decoded.hpp"
#include "protocol/enumerations.hpp"

namespace quillstow::command_dto {

// The optional keeps "no parent given" apart from a parent id that is an empty string; the
// defaulted comparison treats those two as different.
struct GetChildrenRequest {
  std::optional<std::string> parent_id;  // none: the top-level nodes
  friend bool operator==(const GetChildrenRequest&, const GetChildrenRequest&) = default;
};

struct RenameRequest {
  std::string node_id;
  std::string new_name;
  friend bool operator==(const RenameRequest&, const RenameRequest&) = default;
};

// Declares no operator==, unlike the other records here, so code that compares requests has to
// compare these member by member.
struct MoveNodeRequest {
  std::string node_id;
  std::optional<std::string> new_parent_id;
  NodePosition position;
};

struct ArchiveNodeRequest {
  std::string node_id;
  std::string reason;
  std::optional<std::string> note;
  friend bool operator==(const ArchiveNodeRequest&, const ArchiveNodeRequest&) = default;
};

// No value and an empty string are distinct states of settings, and both can reach the command.
struct SetNodeSettingsRequest {
  std::string node_id;
  std::optional<std::string> settings;
  friend bool operator==(const SetNodeSettingsRequest&, const SetNodeSettingsRequest&) = default;
};

// The flag is the wanted state, not a toggle, so sending the same request twice asks for the same
// result.
struct SetTemplateFlagRequest {
  std::string node_id;
  // Without the initializer a default-constructed record would hold an indeterminate bool; the
  // strings need none.
  bool is_template = false;
  friend bool operator==(const SetTemplateFlagRequest&, const SetTemplateFlagRequest&) = default;
};

struct MakeTemplateRequest {
  std::string source_page_id;
  friend bool operator==(const MakeTemplateRequest&, const MakeTemplateRequest&) = default;
};

// parent_id is a plain string here, so there is always some value to use, where GetChildrenRequest
// can have none.
struct NewFromTemplateRequest {
  std::string template_page_id;
  std::string parent_id;
  friend bool operator==(const NewFromTemplateRequest&, const NewFromTemplateRequest&) = default;
};

struct CopyPageCanvasesRequest {
  std::string source_page_id;
  std::string dest_page_id;
  friend bool operator==(const CopyPageCanvasesRequest&, const CopyPageCanvasesRequest&) = default;
};

// References to function-local statics: callers share one codec per record and must not expect a
// fresh object.
const json::RecordCodec<GetChildrenRequest>& get_children_request_codec();
const json::RecordCodec<NewNode>& new_node_codec();
const json::RecordCodec<RenameRequest>& rename_request_codec();
const json::RecordCodec<MoveNodeRequest>& move_node_request_codec();
const json::RecordCodec<ArchiveNodeRequest>& archive_node_request_codec();
const json::RecordCodec<SetNodeSettingsRequest>& set_node_settings_request_codec();
const json::RecordCodec<SetTemplateFlagRequest>& set_template_flag_request_codec();
const json::RecordCodec<MakeTemplateRequest>& make_template_request_codec();
const json::RecordCodec<NewFromTemplateRequest>& new_from_template_request_codec();
const json::RecordCodec<CopyPageCanvasesRequest>& copy_page_canvases_request_codec();

}  // namespace quillstow::command_dto
