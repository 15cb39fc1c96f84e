/*
 * Changes aliases and tag names so that a folded name keeps standing for one tag, be it as name or
 * as alias. Creating an alias, renaming and merging each do their checks and writes inside one
 * immediate transaction, so no other connection can write between a check and the statement that
 * relies on it. A return before the commit drops the transaction object and so rolls back the
 * steps already done. Deleting and listing aliases take one statement each and open no
 * transaction.
 */
#include "tags/tag_aliases.hpp"

#include "base/uuid.hpp"
#include "base/white_space.hpp"
#include "tags/fold.hpp"
#include "tags/name_rules.hpp"
#include "tags/store_support.hpp"

namespace quillstow::tags {

using detail::begin_immediate;
using detail::change;
using detail::commit;
using detail::prepare;
using detail::sql_error;

namespace {

// The tag, or `TagNotFound` with the id as received.
std::expected<TagDto, TagError> existing_tag(const Db& db, std::string_view tag_id) {
  // Two layers come back: the outer one fails when the query fails, the inner one is empty when no
  // row has the id. Only the second becomes TagNotFound.
  auto tag = find_by_id(db, tag_id);
  if (!tag) return std::unexpected(tag.error());
  if (!*tag) return std::unexpected(TagError::TagNotFound{std::string(tag_id)});
  return std::move(**tag);
}

}  // namespace

std::expected<void, TagError> create_alias(const Db& db, std::string_view alias, std::string_view tag_id) {
  auto valid = validate_name(alias);
  if (!valid) return std::unexpected(valid.error());
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  if (auto tag = existing_tag(db, tag_id); !tag) return std::unexpected(tag.error());
  // Names and aliases live in two tables, so both are asked. The tag's own name is refused as
  // well, since the holder's id is not compared with tag_id.
  auto as_tag = find_by_folded(db, valid->folded);
  if (!as_tag) return std::unexpected(as_tag.error());
  if (*as_tag) return std::unexpected(TagError::FoldedNameCollision{valid->folded});
  auto as_alias = resolve_alias(db, valid->folded);
  if (!as_alias) return std::unexpected(as_alias.error());
  if (*as_alias) return std::unexpected(TagError::FoldedNameCollision{valid->folded});
  auto ins = change(db,
                    "INSERT INTO tag_aliases(id, alias_name, alias_folded, tag_id, created_at) "
                    "VALUES (?1, ?2, ?3, ?4, unixepoch())",
                    uuid::new_v7(), valid->name, valid->folded, tag_id);
  if (!ins) return std::unexpected(ins.error());
  return commit(*txn);
}

std::expected<bool, TagError> delete_alias(const Db& db, std::string_view alias) {
  // Trims and folds without validate_name, so a text that breaks a name rule is no error here; the
  // answer is false when no row has its fold.
  std::string folded = fold(trim_white_space(alias));
  if (folded.empty()) return false;
  auto del = change(db, "DELETE FROM tag_aliases WHERE alias_folded = ?1", folded);
  if (!del) return std::unexpected(del.error());
  return *del > 0;
}

std::expected<std::vector<AliasDto>, TagError> list_aliases(const Db& db, std::string_view tag_id) {
  auto stmt = prepare(db,
                      "SELECT alias_name, alias_folded FROM tag_aliases "
                      "WHERE tag_id = ?1 ORDER BY alias_folded",
                      tag_id);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<AliasDto> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) return out;
    out.push_back({stmt->column<std::string>(0), stmt->column<std::string>(1)});
  }
}

std::expected<TagDto, TagError> rename(const Db& db, std::string_view tag_id, std::string_view new_name) {
  auto valid = validate_name(new_name);
  if (!valid) return std::unexpected(valid.error());
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  if (auto tag = existing_tag(db, tag_id); !tag) return std::unexpected(tag.error());

  auto holder = find_by_folded(db, valid->folded);
  if (!holder) return std::unexpected(holder.error());
  // The tag may hold the fold itself: that is a new spelling of the same folded name, and the
  // update below goes ahead.
  if (*holder && (*holder)->id != tag_id)
    return std::unexpected(TagError::FoldedNameCollision{valid->folded});
  auto alias = resolve_alias(db, valid->folded);
  if (!alias) return std::unexpected(alias.error());
  // An alias of the tag itself has to go before the update, or the fold would stand as both its
  // name and its alias.
  if (*alias) {
    if ((*alias)->tag.id != tag_id) return std::unexpected(TagError::FoldedNameCollision{valid->folded});
    // The tag's own alias becomes its name.
    if (auto del = change(db, "DELETE FROM tag_aliases WHERE id = ?1", (*alias)->alias_id); !del) {
      return std::unexpected(del.error());
    }
  }
  auto upd = change(db,
                    "UPDATE tags SET name = ?1, name_folded = ?2, updated_at = unixepoch() "
                    "WHERE id = ?3",
                    valid->name, valid->folded, tag_id);
  if (!upd) return std::unexpected(upd.error());
  // Read back before the commit, so that the caller gets the row as written and a failed read
  // still rolls the rename back.
  auto renamed = existing_tag(db, tag_id);
  if (!renamed) return std::unexpected(renamed.error());
  if (auto c = commit(*txn); !c) return std::unexpected(c.error());
  return std::move(*renamed);
}

std::expected<MergeCounts, TagError> merge(const Db& db, std::string_view loser_id,
                                           std::string_view winner_id) {
  // Refused before anything is written: with equal ids the steps below would delete the tag's own
  // applications and then the tag.
  if (loser_id == winner_id) return std::unexpected(TagError::SelfMerge{});
  auto txn = begin_immediate(db);
  if (!txn) return std::unexpected(txn.error());
  auto loser = existing_tag(db, loser_id);
  if (!loser) return std::unexpected(loser.error());
  auto winner = existing_tag(db, winner_id);
  if (!winner) return std::unexpected(winner.error());

  MergeCounts counts;
  // OR IGNORE leaves a row alone when repointing it would break a uniqueness constraint, as for an
  // item that already carries the winner. Such rows still have the loser's id, so the next delete
  // removes and counts them. If the loser is on 5 items and the winner already on 2 of them, 3 are
  // repointed and 2 dropped.
  auto repointed =
      change(db, "UPDATE OR IGNORE item_tags SET tag_id = ?1 WHERE tag_id = ?2", winner_id, loser_id);
  if (!repointed) return std::unexpected(repointed.error());
  counts.applications_repointed = static_cast<std::uint64_t>(*repointed);
  auto dropped = change(db, "DELETE FROM item_tags WHERE tag_id = ?1", loser_id);
  if (!dropped) return std::unexpected(dropped.error());
  counts.duplicate_applications_dropped = static_cast<std::uint64_t>(*dropped);
  // Done before the aliases move, since a loser's alias that folds like the winner's name would
  // otherwise become an alias of the very tag it names.
  auto redundant = change(db, "DELETE FROM tag_aliases WHERE tag_id = ?1 AND alias_folded = ?2", loser_id,
                          winner->name_folded);
  if (!redundant) return std::unexpected(redundant.error());
  counts.redundant_aliases_dropped = static_cast<std::uint64_t>(*redundant);
  auto moved = change(db, "UPDATE tag_aliases SET tag_id = ?1 WHERE tag_id = ?2", winner_id, loser_id);
  if (!moved) return std::unexpected(moved.error());
  counts.aliases_repointed = static_cast<std::uint64_t>(*moved);
  // The loser goes after its applications and aliases have moved and before its name is inserted
  // as an alias, so the fold is free by then. The name itself comes from the copy read at the
  // start.
  if (auto del = change(db, "DELETE FROM tags WHERE id = ?1", loser_id); !del)
    return std::unexpected(del.error());
  // An alias that already has this fold is left as it is and the merge goes on. This row appears
  // in none of the counts.
  auto keep_name =
      change(db,
             "INSERT OR IGNORE INTO tag_aliases(id, alias_name, alias_folded, tag_id, created_at) "
             "VALUES (?1, ?2, ?3, ?4, unixepoch())",
             uuid::new_v7(), loser->name, loser->name_folded, winner_id);
  if (!keep_name) return std::unexpected(keep_name.error());
  if (auto c = commit(*txn); !c) return std::unexpected(c.error());
  return counts;
}

}  // namespace quillstow::tags
