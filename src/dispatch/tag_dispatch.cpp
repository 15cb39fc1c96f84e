/*
 * Carries out tag and metadata commands by running one store step under the connection lock, then
 * bringing the affected search rows up to date, then recording an audit event. Small frames share
 * the work: `changing` and `reading` open the notebook, `locked` holds the connection for a step,
 * and `refuse` turns a failed step into an event and a reply text. Rename, merge and delete touch
 * many items, so they collect the tag's carriers before the change and reindex them after it. A
 * failed reindex never turns a stored change into an error reply.
 */
#include "dispatch/tag_dispatch.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "audit/audit_emit.hpp"
#include "base/white_space.hpp"
#include "dispatch/content_frame.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/db_step.hpp"
#include "search/item_rows.hpp"
#include "tags/fold.hpp"

namespace quillstow::tag_dispatch {

namespace {

using audit_emit::Field;
using Db = sqlite::Database;

// Each of these names serves both streams: `stream` when the command succeeds and `failed_stream`
// when it is refused, so the stream alone tells the two outcomes apart.
constexpr std::string_view kApplied = "tag_applied";
constexpr std::string_view kRemoved = "tag_removed";
constexpr std::string_view kCreated = "tag_created";
constexpr std::string_view kRenamed = "tag_renamed";
constexpr std::string_view kMerged = "tag_merged";
constexpr std::string_view kDeleted = "tag_deleted";
constexpr std::string_view kAliasCreated = "tag_alias_created";
constexpr std::string_view kAliasDeleted = "tag_alias_deleted";
constexpr std::string_view kMetaSet = "meta_set";
constexpr std::string_view kMetaRemoved = "meta_removed";

constexpr std::string_view kUnknownSourceKind = "unknown_source_kind";
constexpr std::string_view kTargetNotFound = "target_not_found";

// The `reason` of a store refusal, by variant in declaration order.
std::string_view reason_of(const TagError& error) {
  // The variant's index picks the word, so index 3 gives "tag_not_found". The order here has to
  // follow the order of the alternatives in `TagError::Variant`.
  static constexpr std::array<std::string_view, 8> words = {
      "sqlite",           "validation", "unknown_source_kind", "tag_not_found",
      "folded_collision", "self_merge", "wrong_value_type",    "value_out_of_range"};
  // Catches an alternative that was added or removed without its word. It cannot catch two
  // alternatives that changed places, because the count stays the same.
  static_assert(std::variant_size_v<TagError::Variant> == words.size());
  return words[error.variant().index()];
}

// How a step under the connection lock ended when it gave no value. `reason` is empty for the
// endings that record no event: the lock or the existence query failed.
struct StepError {
  std::string message;
  // A view that owns nothing, so it has to point at text that outlives the error. The values given
  // to it here are string literals or empty.
  std::string_view reason;
};

template <class T>
using Step = std::expected<T, StepError>;

// Bridges the store's error type to the one the frames understand. The message and the reason are
// both taken here because the variant is gone afterwards, and `refuse` needs the two separately.
template <class T>
Step<T> from_store(std::expected<T, TagError>&& result) {
  if (!result) return std::unexpected(StepError{result.error().message(), reason_of(result.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Runs `step` on the locked connection and releases the lock before returning.
template <class F>
auto locked(const NotebookConnection& store, F&& step) -> std::invoke_result_t<F&, const Db&> {
  // The guard lives until the function returns, so the result of `step` is complete before the
  // lock is released. A step should therefore return values, not views into the database.
  // Reindexing takes `store` rather than `db` and is called after this function has returned.
  auto guard = db::lock_connection(store);
  if (!guard) return std::unexpected(StepError{guard.error().message(), {}});
  return step(guard->database());
}

// The existence check of the bodies that write onto an item: the item is there when it has a
// scope. The kind "canvas" never has one.
Step<void> check_exists(const Db& db, std::string_view source_kind, std::string_view source_id) {
  auto scope = search::index::scope_of_item(db, source_kind, source_id);
  // An empty reason marks a failed query, which says nothing about the item, so `refuse` records
  // no event. The next line is the opposite case: the query worked and found no scope, which is a
  // refusal with a reason.
  if (!scope) return std::unexpected(StepError{db::sqlite_error(scope.error()).message(), {}});
  if (!*scope) return std::unexpected(StepError{std::string(target_not_found_text), kTargetNotFound});
  return {};
}

// Records the failure event `op` with `fields` and the reason, when the ending has one, and gives
// the error text.
std::unexpected<std::string> refuse(StepError&& error, std::string_view op,
                                    std::initializer_list<Field> fields) {
  if (!error.reason.empty()) {
    // An initializer list cannot grow, so the fields are copied into a vector and the reason is
    // appended as the last one.
    std::vector<Field> all(fields);
    all.push_back({"reason", error.reason});
    audit_emit::emit_failed(failed_stream, op, all);
  }
  return std::unexpected(std::move(error.message));
}

std::unexpected<std::string> read_only_refusal() {
  return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}).message());
}

// The frame of the changing bodies without a tag-wide change: the open notebook, then the
// read-only refusal, then `body(store)`.
template <class T, class Body>
Reply<T> changing(NotebookHandle& handle, Body&& body) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> Reply<T> {
        // Comes before the body, so a read-only notebook is refused without taking the connection
        // lock and without a failure event.
        if (store.read_only()) return read_only_refusal();
        return body(store);
      });
}

// The frame of the reads: no read-only refusal, no event; the store's text on failure.
template <class T, class Read>
Reply<T> reading(NotebookHandle& handle, Read&& read) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> Reply<T> {
        // `from_store` also works out a reason here, but the reads drop it and pass on the message
        // alone.
        auto rows = locked(store, [&](const Db& db) { return from_store(read(db)); });
        if (!rows) return std::unexpected(std::move(rows.error().message));
        return std::move(*rows);
      });
}

// The carriers of both tags of a merge: the loser's, then the winner's that are not among them.
std::vector<tags::ItemRef> joined_carriers(std::vector<tags::ItemRef> loser,
                                           std::vector<tags::ItemRef> winner) {
  // A kind never holds a NUL, so kind, NUL, id names an item without ambiguity.
  auto key = [](const tags::ItemRef& item) { return item.source_kind + '\0' + item.source_id; };
  // With loser carriers A, B and winner carriers B, C the result is A, B, C: the loser's list is
  // extended in place, and B is skipped because its key is already in the set.
  std::unordered_set<std::string> seen;
  seen.reserve(loser.size() + winner.size());
  for (const tags::ItemRef& item : loser) seen.insert(key(item));
  for (tags::ItemRef& item : winner) {
    // `second` is true only when the key was new, which also drops a repeat within the winner's
    // own list. The key is built before the item is moved from, and that order has to stay.
    if (seen.insert(key(item)).second) loser.push_back(std::move(item));
  }
  return loser;
}

}  // namespace

Reply<void> check_source_kind(std::string_view op, std::string_view source_kind) {
  if (tags::is_taggable_kind(source_kind)) return {};
  audit_emit::emit_failed(failed_stream, op, {{"source_kind", source_kind}, {"reason", kUnknownSourceKind}});
  return std::unexpected(TagError(TagError::UnknownSourceKind{std::string(source_kind)}).message());
}

// An empty list can mean that nothing carries the tag or that the read failed. Callers cannot tell
// these apart and go on with the change in both cases.
std::vector<tags::ItemRef> carriers_of_tag(const NotebookConnection& store, std::string_view tag_id) {
  auto items = db::under_lock(store, [&](const Db& db) { return tags::items_of_tag(db, tag_id); });
  return items ? std::move(*items) : std::vector<tags::ItemRef>{};
}

// Goes on after a failure, so `reindexed` and `failed` add up to the number of carriers. With five
// carriers of which two fail, the counts are 3 and 2 and `remaining` is 2.
CarrierCounts report_reindex_failed(const NotebookConnection& store, std::string_view op,
                                    std::string_view tag_id, std::span<const tags::ItemRef> carriers) {
  CarrierCounts counts;
  for (const tags::ItemRef& item : carriers) {
    if (reindex_tag_scope(store, item.source_kind, item.source_id)) {
      ++counts.reindexed;
    } else {
      ++counts.failed;
    }
  }
  // One event covers the whole run, however many items failed, and none is recorded when all went
  // well.
  if (counts.failed > 0) {
    audit_emit::emit_failed(
        failed_stream, op,
        {{"tag_id", tag_id}, {"reason", "carrier_reindex_failed"}, {"remaining", counts.failed}});
  }
  return counts;
}

// Shared by the audit name and the metadata reindex, so both work from the same form of the key.
// Trimming comes first, so outer white space never reaches the fold.
std::string stored_meta_key(std::string_view key) { return tags::fold(trim_white_space(key)); }

std::string audit_meta_key(std::string_view key) {
  std::string folded = stored_meta_key(key);
  // The comparison is made on the folded key, so a key that folds to "geo" is reported as "geo",
  // while one such as "rent" is reported as "<custom>".
  if (folded == "capture_time" || folded == "geo" || folded == "place" || folded == "camera") return folded;
  return "<custom>";
}

// The kind is checked before the notebook is opened, so an unknown kind gets its own error even
// when no notebook is active.
Reply<bool> apply_tag(NotebookHandle& handle, const command_dto::ApplyTagRequest& req) {
  if (auto kind = check_source_kind(kApplied, req.source_kind); !kind)
    return std::unexpected(std::move(kind.error()));
  return changing<bool>(handle, [&](const NotebookConnection& store) -> Reply<bool> {
    // The existence check and the write share one hold of the lock, so nothing else using that
    // lock can remove the item between them.
    auto applied = locked(store, [&](const Db& db) -> Step<bool> {
      if (auto found = check_exists(db, req.source_kind, req.source_id); !found)
        return std::unexpected(found.error());
      return from_store(tags::apply(db, req.tag_id, req.source_kind, req.source_id));
    });
    if (!applied) {
      return refuse(std::move(applied.error()), kApplied,
                    {{"tag_id", req.tag_id}, {"source_kind", req.source_kind}, {"source_id", req.source_id}});
    }
    // Written again even when the tag was already there: the row may have fallen behind.
    (void)reindex_tag_scope(store, req.source_kind, req.source_id);
    // Recorded for a repeated apply too; `newly_applied` is then false. The reindex result is
    // discarded above because the tag is already stored.
    audit_emit::emit(stream, kApplied,
                     {{"tag_id", req.tag_id},
                      {"source_kind", req.source_kind},
                      {"source_id", req.source_id},
                      {"newly_applied", *applied}});
    return *applied;
  });
}

// Checks neither the kind nor the existence of the item, unlike applying a tag, so a request for
// an item that is gone still reaches the store.
Reply<bool> remove_tag(NotebookHandle& handle, const command_dto::RemoveTagRequest& req) {
  return changing<bool>(handle, [&](const NotebookConnection& store) -> Reply<bool> {
    auto removed = locked(store, [&](const Db& db) {
      return from_store(tags::remove(db, req.tag_id, req.source_kind, req.source_id));
    });
    if (!removed) {
      return refuse(std::move(removed.error()), kRemoved,
                    {{"tag_id", req.tag_id}, {"source_kind", req.source_kind}, {"source_id", req.source_id}});
    }
    (void)reindex_tag_scope(store, req.source_kind, req.source_id);
    // Also recorded when there was nothing to remove, with `removed` false, since that is a normal
    // answer and not a failure.
    audit_emit::emit(stream, kRemoved,
                     {{"tag_id", req.tag_id},
                      {"source_kind", req.source_kind},
                      {"source_id", req.source_id},
                      {"removed", *removed}});
    return *removed;
  });
}

// The typed name appears in neither event: a success names the tag by its id, and a failure
// carries only the reason.
Reply<tags::TagDto> create_or_get_tag(NotebookHandle& handle, const command_dto::CreateOrGetTagRequest& req) {
  return changing<tags::TagDto>(handle, [&](const NotebookConnection& store) -> Reply<tags::TagDto> {
    auto tag = locked(store, [&](const Db& db) { return from_store(tags::create_or_get(db, req.name)); });
    if (!tag) return refuse(std::move(tag.error()), kCreated, {});
    // A new tag has no carriers, so no search row changes.
    audit_emit::emit(stream, kCreated, {{"tag_id", tag->id}});
    return std::move(*tag);
  });
}

Reply<tags::TagDto> rename_tag(NotebookHandle& handle, const command_dto::RenameTagRequest& req) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> Reply<tags::TagDto> {
        // Read before the change; the carriers themselves do not change with a rename.
        const std::vector<tags::ItemRef> carriers = carriers_of_tag(store, req.tag_id);
        // Stands after the carrier read, which changes nothing, and before the first write. This
        // body uses the plain frame instead of `changing`, so it has to make this refusal itself.
        if (store.read_only()) return read_only_refusal();
        auto tag = locked(
            store, [&](const Db& db) { return from_store(tags::rename(db, req.tag_id, req.new_name)); });
        if (!tag) return refuse(std::move(tag.error()), kRenamed, {{"tag_id", req.tag_id}});
        // Has to follow the rename, because the rows are rebuilt from what the store holds at that
        // moment. The list collected earlier is still valid, as the same items carry the tag.
        const CarrierCounts counts = report_reindex_failed(store, kRenamed, tag->id, carriers);
        audit_emit::emit(
            stream, kRenamed,
            {{"tag_id", tag->id}, {"carriers", counts.reindexed}, {"reindex_failed", counts.failed}});
        return std::move(*tag);
      });
}

Reply<tags::MergeCounts> merge_tags(NotebookHandle& handle, const command_dto::MergeTagsRequest& req) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> Reply<tags::MergeCounts> {
        // An item that carried both tags is reindexed once.
        const std::vector<tags::ItemRef> carriers =
            joined_carriers(carriers_of_tag(store, req.loser_id), carriers_of_tag(store, req.winner_id));
        if (store.read_only()) return read_only_refusal();
        // Both carrier lists must already be in hand here: the merge repoints the loser's
        // applications, so the loser could no longer be asked for its items.
        auto merged = locked(
            store, [&](const Db& db) { return from_store(tags::merge(db, req.loser_id, req.winner_id)); });
        if (!merged) {
          return refuse(std::move(merged.error()), kMerged,
                        {{"winner_id", req.winner_id}, {"loser_id", req.loser_id}});
        }
        // Failures are reported under the winner's id, the tag these items carry after the merge.
        const CarrierCounts counts = report_reindex_failed(store, kMerged, req.winner_id, carriers);
        audit_emit::emit(stream, kMerged,
                         {{"winner_id", req.winner_id},
                          {"loser_id", req.loser_id},
                          {"applications_repointed", merged->applications_repointed},
                          {"duplicate_applications_dropped", merged->duplicate_applications_dropped},
                          {"aliases_repointed", merged->aliases_repointed},
                          {"redundant_aliases_dropped", merged->redundant_aliases_dropped},
                          {"carriers", counts.reindexed},
                          {"reindex_failed", counts.failed}});
        return *merged;
      });
}

Reply<void> delete_tag(NotebookHandle& handle, const command_dto::DeleteTagRequest& req) {
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> Reply<void> {
        // Read before the delete, which takes the applications with it.
        const std::vector<tags::ItemRef> carriers = carriers_of_tag(store, req.tag_id);
        if (store.read_only()) return read_only_refusal();
        auto deleted =
            locked(store, [&](const Db& db) { return from_store(tags::delete_tag(db, req.tag_id)); });
        if (!deleted) return refuse(std::move(deleted.error()), kDeleted, {{"tag_id", req.tag_id}});
        // Works from the list read before the delete; asking for the carriers now would find none,
        // and their rows would keep the deleted tag.
        const CarrierCounts counts = report_reindex_failed(store, kDeleted, req.tag_id, carriers);
        audit_emit::emit(
            stream, kDeleted,
            {{"tag_id", req.tag_id}, {"carriers", counts.reindexed}, {"reindex_failed", counts.failed}});
        return {};
      });
}

// An alias changes no tag applications, so no carriers are collected and no search row is
// rewritten. The events give the tag's id but not the alias text.
Reply<void> create_tag_alias(NotebookHandle& handle, const command_dto::CreateTagAliasRequest& req) {
  return changing<void>(handle, [&](const NotebookConnection& store) -> Reply<void> {
    auto created = locked(
        store, [&](const Db& db) { return from_store(tags::create_alias(db, req.alias, req.tag_id)); });
    if (!created) return refuse(std::move(created.error()), kAliasCreated, {{"tag_id", req.tag_id}});
    audit_emit::emit(stream, kAliasCreated, {{"tag_id", req.tag_id}});
    return {};
  });
}

Reply<bool> delete_tag_alias(NotebookHandle& handle, const command_dto::DeleteTagAliasRequest& req) {
  return changing<bool>(handle, [&](const NotebookConnection& store) -> Reply<bool> {
    auto removed = locked(store, [&](const Db& db) { return from_store(tags::delete_alias(db, req.alias)); });
    // The failure event has no fields besides the reason, so the alias the user typed is not
    // recorded.
    if (!removed) return refuse(std::move(removed.error()), kAliasDeleted, {});
    audit_emit::emit(stream, kAliasDeleted, {{"removed", *removed}});
    return *removed;
  });
}

Reply<void> set_item_meta(NotebookHandle& handle, const command_dto::SetItemMetaRequest& req) {
  if (auto kind = check_source_kind(kMetaSet, req.source_kind); !kind)
    return std::unexpected(std::move(kind.error()));
  return changing<void>(handle, [&](const NotebookConnection& store) -> Reply<void> {
    auto set = locked(store, [&](const Db& db) -> Step<void> {
      // The failed check can be returned as it is because both steps are `Step<void>`; the tag
      // body has to wrap the error again for its `bool` result.
      if (auto found = check_exists(db, req.source_kind, req.source_id); !found) return found;
      return from_store(item_meta::set(db, req.source_kind, req.source_id, req.key, req.value, "user"));
    });
    // Computed before the outcome is examined because the failure and the success event both use
    // it. Neither event ever receives the raw key or the value.
    const std::string key = audit_meta_key(req.key);
    if (!set) {
      return refuse(std::move(set.error()), kMetaSet,
                    {{"source_kind", req.source_kind}, {"source_id", req.source_id}, {"key", key}});
    }
    (void)reindex_meta_scope(store, req.source_kind, req.source_id, stored_meta_key(req.key));
    // Reached even when the reindex above failed, because the metadata itself has been stored by
    // then.
    audit_emit::emit(stream, kMetaSet,
                     {{"source_kind", req.source_kind}, {"source_id", req.source_id}, {"key", key}});
    return {};
  });
}

// No kind or existence check is made, so leftover rows of an item that is gone can still be asked
// for. Zero removed rows is a success: the reindex still runs and the event reports 0.
Reply<std::uint64_t> remove_item_meta(NotebookHandle& handle, const command_dto::RemoveItemMetaRequest& req) {
  return changing<std::uint64_t>(handle, [&](const NotebookConnection& store) -> Reply<std::uint64_t> {
    auto removed = locked(store, [&](const Db& db) {
      return from_store(item_meta::remove(db, req.source_kind, req.source_id, req.key));
    });
    const std::string key = audit_meta_key(req.key);
    if (!removed) {
      return refuse(std::move(removed.error()), kMetaRemoved,
                    {{"source_kind", req.source_kind}, {"source_id", req.source_id}, {"key", key}});
    }
    // One unsigned count serves both the event field and the reply, so the two cannot differ.
    const auto count = static_cast<std::uint64_t>(*removed);
    (void)reindex_meta_scope(store, req.source_kind, req.source_id, stored_meta_key(req.key));
    audit_emit::emit(
        stream, kMetaRemoved,
        {{"source_kind", req.source_kind}, {"source_id", req.source_id}, {"key", key}, {"removed", count}});
    return count;
  });
}

Reply<std::vector<tags::TagWithCount>> list_all_tags(NotebookHandle& handle) {
  return reading<std::vector<tags::TagWithCount>>(handle,
                                                  [](const Db& db) { return tags::list_with_counts(db); });
}

// The kind is not checked against the taggable kinds here; it goes to the store as received, and
// no failure event is recorded.
Reply<std::vector<tags::TagDto>> list_tags_for_item(NotebookHandle& handle,
                                                    const command_dto::ListTagsForItemRequest& req) {
  return reading<std::vector<tags::TagDto>>(
      handle, [&](const Db& db) { return tags::tags_of_item(db, req.source_kind, req.source_id); });
}

Reply<std::vector<tags::AliasDto>> list_tag_aliases(NotebookHandle& handle,
                                                    const command_dto::ListTagAliasesRequest& req) {
  return reading<std::vector<tags::AliasDto>>(
      handle, [&](const Db& db) { return tags::list_aliases(db, req.tag_id); });
}

// Like the other reads, it goes through `reading`, so the lock is released before the rows are
// handed back.
Reply<std::vector<MetaRow>> get_item_meta(NotebookHandle& handle,
                                          const command_dto::GetItemMetaRequest& req) {
  return reading<std::vector<MetaRow>>(
      handle, [&](const Db& db) { return item_meta::get(db, req.source_kind, req.source_id); });
}

}  // namespace quillstow::tag_dispatch
