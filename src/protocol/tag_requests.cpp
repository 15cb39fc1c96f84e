/*
 * Binds the JSON keys of each tag and item metadata request to the members of its record. Every
 * codec is a function-local static, built on the first call under C++'s guarantee of a single
 * initialization even with several threads, and later calls return the same object. The fields are
 * all required text, so these codecs check shape only: whether an id names a real tag or a
 * source_kind is a known one is left to the code that uses the record. A new member in a record
 * needs a matching entry here.
 */
#include "protocol/tag_requests.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

const RecordCodec<CreateOrGetTagRequest>& create_or_get_tag_request_codec() {
  // The first argument repeats the record's type name as text, and nothing ties the two together,
  // so renaming the struct leaves this string as it was.
  static const RecordCodec<CreateOrGetTagRequest> c(
      "CreateOrGetTagRequest", {
                                   required("name", &CreateOrGetTagRequest::name, json::text()),
                               });
  return c;
}

const RecordCodec<ListAllTagsRequest>& list_all_tags_request_codec() {
  // The empty list is deliberate, as the record has no members to bind.
  static const RecordCodec<ListAllTagsRequest> c("ListAllTagsRequest", {});
  return c;
}

const RecordCodec<RenameTagRequest>& rename_tag_request_codec() {
  static const RecordCodec<RenameTagRequest> c(
      "RenameTagRequest", {
                              required("tag_id", &RenameTagRequest::tag_id, json::text()),
                              required("new_name", &RenameTagRequest::new_name, json::text()),
                          });
  return c;
}

const RecordCodec<MergeTagsRequest>& merge_tags_request_codec() {
  // Both members are strings, so swapping the two member pointers would still compile and would
  // reverse the direction of the merge. Key and member have to be checked by eye.
  static const RecordCodec<MergeTagsRequest> c(
      "MergeTagsRequest", {
                              required("loser_id", &MergeTagsRequest::loser_id, json::text()),
                              required("winner_id", &MergeTagsRequest::winner_id, json::text()),
                          });
  return c;
}

const RecordCodec<DeleteTagRequest>& delete_tag_request_codec() {
  static const RecordCodec<DeleteTagRequest> c(
      "DeleteTagRequest", {
                              required("tag_id", &DeleteTagRequest::tag_id, json::text()),
                          });
  return c;
}

const RecordCodec<ApplyTagRequest>& apply_tag_request_codec() {
  // An application is named by three texts: the tag, then the kind and id of the item. The same
  // three keys appear in the remove request, so a client can undo an application with an identical
  // body.
  static const RecordCodec<ApplyTagRequest> c(
      "ApplyTagRequest", {
                             required("tag_id", &ApplyTagRequest::tag_id, json::text()),
                             required("source_kind", &ApplyTagRequest::source_kind, json::text()),
                             required("source_id", &ApplyTagRequest::source_id, json::text()),
                         });
  return c;
}

const RecordCodec<RemoveTagRequest>& remove_tag_request_codec() {
  static const RecordCodec<RemoveTagRequest> c(
      "RemoveTagRequest", {
                              required("tag_id", &RemoveTagRequest::tag_id, json::text()),
                              required("source_kind", &RemoveTagRequest::source_kind, json::text()),
                              required("source_id", &RemoveTagRequest::source_id, json::text()),
                          });
  return c;
}

const RecordCodec<ListTagsForItemRequest>& list_tags_for_item_request_codec() {
  // The item's kind and id go together, as in the apply and remove requests; there is no tag_id
  // because the tags are what is asked for.
  static const RecordCodec<ListTagsForItemRequest> c(
      "ListTagsForItemRequest",
      {
          required("source_kind", &ListTagsForItemRequest::source_kind, json::text()),
          required("source_id", &ListTagsForItemRequest::source_id, json::text()),
      });
  return c;
}

const RecordCodec<CreateTagAliasRequest>& create_tag_alias_request_codec() {
  static const RecordCodec<CreateTagAliasRequest> c(
      "CreateTagAliasRequest", {
                                   required("alias", &CreateTagAliasRequest::alias, json::text()),
                                   required("tag_id", &CreateTagAliasRequest::tag_id, json::text()),
                               });
  return c;
}

const RecordCodec<DeleteTagAliasRequest>& delete_tag_alias_request_codec() {
  // The alias text alone picks the alias, without the tag_id that creating one needs.
  static const RecordCodec<DeleteTagAliasRequest> c(
      "DeleteTagAliasRequest", {
                                   required("alias", &DeleteTagAliasRequest::alias, json::text()),
                               });
  return c;
}

const RecordCodec<ListTagAliasesRequest>& list_tag_aliases_request_codec() {
  static const RecordCodec<ListTagAliasesRequest> c(
      "ListTagAliasesRequest", {
                                   required("tag_id", &ListTagAliasesRequest::tag_id, json::text()),
                               });
  return c;
}

const RecordCodec<GetItemMetaRequest>& get_item_meta_request_codec() {
  static const RecordCodec<GetItemMetaRequest> c(
      "GetItemMetaRequest", {
                                required("source_kind", &GetItemMetaRequest::source_kind, json::text()),
                                required("source_id", &GetItemMetaRequest::source_id, json::text()),
                            });
  return c;
}

const RecordCodec<RemoveItemMetaRequest>& remove_item_meta_request_codec() {
  // The key is required as well, so a request without it does not stand for all the rows of an
  // item.
  static const RecordCodec<RemoveItemMetaRequest> c(
      "RemoveItemMetaRequest", {
                                   required("source_kind", &RemoveItemMetaRequest::source_kind, json::text()),
                                   required("source_id", &RemoveItemMetaRequest::source_id, json::text()),
                                   required("key", &RemoveItemMetaRequest::key, json::text()),
                               });
  return c;
}

}  // namespace quillstow::command_dto
