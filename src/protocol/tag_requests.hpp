// The request records of the tag and item metadata commands; `source_kind` and `source_id` name
// a taggable item. (`SetItemMetaRequest` is with the document records.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"

namespace quillstow::command_dto {

// A plain value filled by its codec. The defaulted comparison goes through every member in
// declaration order, so a member added later is compared without further edits, while the codec
// has to be extended by hand. The other records here work the same way.
struct CreateOrGetTagRequest {
  std::string name;
  friend bool operator==(const CreateOrGetTagRequest&, const CreateOrGetTagRequest&) = default;
};

// No fields: any object and the empty array decode.
struct ListAllTagsRequest {
  friend bool operator==(const ListAllTagsRequest&, const ListAllTagsRequest&) = default;
};

// The tag is addressed by id, so the request need not carry the old name.
struct RenameTagRequest {
  std::string tag_id;
  std::string new_name;
  friend bool operator==(const RenameTagRequest&, const RenameTagRequest&) = default;
};

// The two ids have different roles although they share a type: loser "a" with winner "b" is a
// different request from loser "b" with winner "a", and compares unequal.
struct MergeTagsRequest {
  std::string loser_id;
  std::string winner_id;
  friend bool operator==(const MergeTagsRequest&, const MergeTagsRequest&) = default;
};

struct DeleteTagRequest {
  std::string tag_id;
  friend bool operator==(const DeleteTagRequest&, const DeleteTagRequest&) = default;
};

// Same members as RemoveTagRequest, yet a separate type, so the compiler keeps one from being
// passed where the other is expected.
struct ApplyTagRequest {
  std::string tag_id;
  std::string source_kind;
  std::string source_id;
  friend bool operator==(const ApplyTagRequest&, const ApplyTagRequest&) = default;
};

struct RemoveTagRequest {
  std::string tag_id;
  std::string source_kind;
  std::string source_id;
  friend bool operator==(const RemoveTagRequest&, const RemoveTagRequest&) = default;
};

struct ListTagsForItemRequest {
  std::string source_kind;
  std::string source_id;
  friend bool operator==(const ListTagsForItemRequest&, const ListTagsForItemRequest&) = default;
};

struct CreateTagAliasRequest {
  std::string alias;
  std::string tag_id;
  friend bool operator==(const CreateTagAliasRequest&, const CreateTagAliasRequest&) = default;
};

// Holds no tag id, unlike CreateTagAliasRequest: the alias is the whole key.
struct DeleteTagAliasRequest {
  std::string alias;
  friend bool operator==(const DeleteTagAliasRequest&, const DeleteTagAliasRequest&) = default;
};

struct ListTagAliasesRequest {
  std::string tag_id;
  friend bool operator==(const ListTagAliasesRequest&, const ListTagAliasesRequest&) = default;
};

struct GetItemMetaRequest {
  std::string source_kind;
  std::string source_id;
  friend bool operator==(const GetItemMetaRequest&, const GetItemMetaRequest&) = default;
};

// GetItemMetaRequest plus a key, which narrows the removal to one key of the item.
struct RemoveItemMetaRequest {
  std::string source_kind;
  std::string source_id;
  std::string key;
  friend bool operator==(const RemoveItemMetaRequest&, const RemoveItemMetaRequest&) = default;
};

// Each accessor returns a reference to a static inside the function, not a new object. Going
// through a function also means a codec is built when first asked for, so static initialization
// order between source files does not matter.
const json::RecordCodec<CreateOrGetTagRequest>& create_or_get_tag_request_codec();
const json::RecordCodec<ListAllTagsRequest>& list_all_tags_request_codec();
const json::RecordCodec<RenameTagRequest>& rename_tag_request_codec();
const json::RecordCodec<MergeTagsRequest>& merge_tags_request_codec();
const json::RecordCodec<DeleteTagRequest>& delete_tag_request_codec();
const json::RecordCodec<ApplyTagRequest>& apply_tag_request_codec();
const json::RecordCodec<RemoveTagRequest>& remove_tag_request_codec();
const json::RecordCodec<ListTagsForItemRequest>& list_tags_for_item_request_codec();
const json::RecordCodec<CreateTagAliasRequest>& create_tag_alias_request_codec();
const json::RecordCodec<DeleteTagAliasRequest>& delete_tag_alias_request_codec();
const json::RecordCodec<ListTagAliasesRequest>& list_tag_aliases_request_codec();
const json::RecordCodec<GetItemMetaRequest>& get_item_meta_request_codec();
const json::RecordCodec<RemoveItemMetaRequest>& remove_item_meta_request_codec();

}  // namespace quillstow::command_dto
