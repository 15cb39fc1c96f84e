/*
 * Defines the JSON form of what the tag and item metadata commands return. Each function builds
 * its codec in a function-local static on the first call and hands out a reference to that one
 * object from then on, so a caller may keep the reference while the program runs. A shape pairs
 * JSON keys with members, a list codec wraps a shape for vectors, and the replies that are a bare
 * bool or count get their one key from a small function. The tag shape is shared by the list and
 * by the rows with counts.
 */
#include "protocol/tag_reply.hpp"

#include "json/shape.hpp"

namespace quillstow::command_dto {

using json::member;

const json::Codec<tags::TagDto>& tag_reply() {
  using tags::TagDto;
  static const json::Shape<TagDto> shape("TagDto", {
                                                       member("id", &TagDto::id),
                                                       member("name", &TagDto::name),
                                                       member("name_folded", &TagDto::name_folded),
                                                       member("color", &TagDto::color),
                                                       member("description", &TagDto::description),
                                                   });
  return shape;
}

const json::Codec<std::vector<tags::TagDto>>& tag_list_reply() {
  // Calling tag_reply() here finishes its static before this one, so the element codec also
  // outlives the list at program exit.
  static const json::ListCodec<tags::TagDto> list(tag_reply());
  return list;
}

const json::Codec<std::vector<tags::TagWithCount>>& tag_with_count_list_reply() {
  using tags::TagWithCount;
  // The tag is nested under its own key with the codec from tag_reply(), so a change to that shape
  // shows here too. The shape must stay a static declared before the list built from it.
  static const json::Shape<TagWithCount> shape(
      "TagWithCountDto", {
                             member("tag", &TagWithCount::tag, tag_reply()),
                             member("application_count", &TagWithCount::application_count),
                         });
  static const json::ListCodec<TagWithCount> list(shape);
  return list;
}

const json::Codec<std::vector<tags::AliasDto>>& tag_alias_list_reply() {
  using tags::AliasDto;
  static const json::Shape<AliasDto> shape("TagAliasDto", {
                                                              member("alias_name", &AliasDto::alias_name),
                                                              member("alias_folded", &AliasDto::alias_folded),
                                                          });
  static const json::ListCodec<AliasDto> list(shape);
  return list;
}

const json::Codec<tags::MergeCounts>& merge_tags_reply() {
  using tags::MergeCounts;
  static const json::Shape<MergeCounts> shape(
      "MergeTagsReply",
      {
          member("applications_repointed", &MergeCounts::applications_repointed),
          member("duplicate_applications_dropped", &MergeCounts::duplicate_applications_dropped),
          member("aliases_repointed", &MergeCounts::aliases_repointed),
          member("redundant_aliases_dropped", &MergeCounts::redundant_aliases_dropped),
      });
  return shape;
}

const json::Codec<std::vector<MetaRow>>& item_meta_list_reply() {
  // The keys must be kept in step with MetaRow by hand: a member not listed here does not reach
  // the reply.
  static const json::Shape<MetaRow> shape("ItemMetaDto", {
                                                             member("key", &MetaRow::key),
                                                             member("value_text", &MetaRow::value_text),
                                                             member("value_num", &MetaRow::value_num),
                                                             member("value_num2", &MetaRow::value_num2),
                                                             member("source", &MetaRow::source),
                                                         });
  static const json::ListCodec<MetaRow> list(shape);
  return list;
}

namespace {
// These return their argument unchanged. They exist because a bare bool or integer has no member
// to point at, while json::computed takes a function.
bool the_truth(const bool& value) { return value; }
std::uint64_t the_count(const std::uint64_t& count) { return count; }
}  // namespace

const json::Codec<bool>& newly_applied_reply() {
  static const json::Shape<bool> shape("", {json::computed("newly_applied", &the_truth)});
  return shape;
}

const json::Codec<bool>& removed_reply() {
  static const json::Shape<bool> shape("", {json::computed("removed", &the_truth)});
  return shape;
}

const json::Codec<std::uint64_t>& remove_item_meta_reply() {
  // Same key as in removed_reply(), but a number: removing two rows gives `{"removed":2}`, where
  // the other gives `{"removed":true}`.
  static const json::Shape<std::uint64_t> shape("", {json::computed("removed", &the_count)});
  return shape;
}

}  // namespace quillstow::command_dto
