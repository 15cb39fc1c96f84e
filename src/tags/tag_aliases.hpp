// Tag aliases, renaming and merging: tag names and alias names share one space of folded names,
// and these are the operations that could break that rule.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_store.hpp"

// Like the rest of the store: a connection locked by the caller, no audit events, no search rows.
namespace quillstow::tags {

struct AliasDto {
  std::string alias_name;
  std::string alias_folded;
  friend bool operator==(const AliasDto&, const AliasDto&) = default;
};

struct MergeCounts {
  std::uint64_t applications_repointed = 0;
  std::uint64_t duplicate_applications_dropped = 0;
  std::uint64_t aliases_repointed = 0;
  std::uint64_t redundant_aliases_dropped = 0;
  friend bool operator==(const MergeCounts&, const MergeCounts&) = default;
};

// A new alias for the tag; `FoldedNameCollision` when any tag or alias already has its fold.
std::expected<void, TagError> create_alias(const Db& db, std::string_view alias, std::string_view tag_id);
// Removes the alias that folds like the trimmed text; a blank text touches nothing.
std::expected<bool, TagError> delete_alias(const Db& db, std::string_view alias);
// Ordered by folded alias; an unknown tag gives an empty list.
std::expected<std::vector<AliasDto>, TagError> list_aliases(const Db& db, std::string_view tag_id);
// A new name for the tag, refused when another tag has its fold as name or alias; the tag's own
// alias with that fold becomes its name. The old name is not kept.
std::expected<TagDto, TagError> rename(const Db& db, std::string_view tag_id, std::string_view new_name);
// Moves the loser's applications and aliases to the winner, deletes the loser and makes its name
// an alias of the winner.
std::expected<MergeCounts, TagError> merge(const Db& db, std::string_view loser_id,
                                           std::string_view winner_id);

}  // namespace quillstow::tags
