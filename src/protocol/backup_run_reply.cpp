/*
 * Builds the codecs that write the replies about a backup run: its result, how stale the backups
 * are, the generation listing, deletion, restore and the rollback files. Each accessor assembles a
 * `json::Shape` once, in a function-local static, and returns that same object afterwards. Shapes
 * that contain other shapes take them from accessors or from statics declared just above, so the
 * inner codecs exist before the outer one is built. Members are written as they stand, or through
 * a small function where the stored type has to become a double first.
 */
#include "protocol/backup_run_reply.hpp"

#include "json/shape.hpp"
#include "json/word_enum.hpp"

namespace quillstow::command_dto {

namespace {

using backup::engine::SpaceEstimate;
using backup::engine::SpaceVerdict;

// Used by the generation listing, which wraps it to allow for an estimate that is absent.
const json::Codec<SpaceEstimate>& space_reply() {
  // Each word comes from `space_verdict_word`, so the spelling lives in one place and cannot drift
  // from the enum's own. The rows are still listed by hand: a new verdict needs one here.
  static const json::WordEnumCodec<SpaceVerdict> verdict({
      {backup::engine::space_verdict_word(SpaceVerdict::Sufficient), SpaceVerdict::Sufficient},
      {backup::engine::space_verdict_word(SpaceVerdict::Insufficient), SpaceVerdict::Insufficient},
      {backup::engine::space_verdict_word(SpaceVerdict::Unknown), SpaceVerdict::Unknown},
  });
  // The sizes are converted to double, which is exact for whole numbers up to 2^53:
  // 9007199254740992 survives, while 9007199254740993 would be written as 9007199254740992. The
  // unary plus turns each lambda into a plain function pointer, whose type shows the record it
  // takes and the result it gives.
  static const json::Shape<SpaceEstimate> shape(
      "SpaceEstimate",
      {
          json::computed(
              "available",
              +[](const SpaceEstimate& s) -> std::optional<double> {
                // An unknown figure stays empty and is not turned into 0, which would read as a
                // full destination. The lambda states its return type because `std::nullopt` and a
                // double would not deduce to one type.
                if (!s.available) return std::nullopt;
                return static_cast<double>(*s.available);
              }),
          json::computed(
              "required_for_next_run",
              +[](const SpaceEstimate& s) { return static_cast<double>(s.required_for_next_run); }),
          json::member("sufficient", &SpaceEstimate::sufficient, verdict),
          json::computed(
              "reserved", +[](const SpaceEstimate& s) { return static_cast<double>(s.reserved); }),
      });
  return shape;
}

// The rows use the same codec as the listing's own `generations`, so both lists look alike to a
// reader. `generation_count` and `disk_size` are not worked out from those rows here; whoever
// fills the summary must make them agree.
const json::Codec<OtherNotebooksSummary>& other_notebooks_reply() {
  using R = OtherNotebooksSummary;
  static const json::Shape<R> shape(
      "OtherNotebooksSummary",
      {
          json::member("generations", &R::generations, command_dto::generation_rows_reply()),
          json::member("generation_count", &R::generation_count),
          json::member("disk_size", &R::disk_size),
      });
  return shape;
}

}  // namespace

// `objects_replaced` is left out of the reply when it has no value, so a reader must accept its
// absence. The other members are written every time, whatever they hold.
const json::Codec<BackupRunDto>& backup_run_reply() {
  using R = BackupRunDto;
  static const json::Shape<R> shape(
      "BackupRunDto", {
                          json::member("run_id", &R::run_id),
                          json::member("destination_id", &R::destination_id),
                          json::member("notebook_id", &R::notebook_id),
                          json::member("objects_written", &R::objects_written),
                          json::member("objects_skipped", &R::objects_skipped),
                          json::member("bytes_written", &R::bytes_written),
                          json::member("reclaimed", &R::reclaimed),
                          json::member("encrypted", &R::encrypted),
                          json::member("reclaim_refused_stale_listing", &R::reclaim_refused_stale_listing),
                          json::member_if_present("objects_replaced", &R::objects_replaced),
                      });
  return shape;
}

const json::Codec<BackupStalenessDto>& backup_staleness_reply() {
  using R = BackupStalenessDto;
  using S = StalenessState;
  // Word and value in each row name the same enumerator, so the reply always uses the words of
  // `staleness_word`. A state added to `StalenessState` needs a row of its own before it can be
  // written.
  static const json::WordEnumCodec<S> state({
      {staleness_word(S::NoDestination), S::NoDestination},
      {staleness_word(S::NeverBackedUp), S::NeverBackedUp},
      {staleness_word(S::UpToDate), S::UpToDate},
      {staleness_word(S::Stale), S::Stale},
      {staleness_word(S::ClockUnusable), S::ClockUnusable},
      {staleness_word(S::Locked), S::Locked},
  });
  // The state is sent together with the figures beside it, and nothing here checks that they
  // agree. A state such as `NeverBackedUp` does not by itself clear `last_backup_at`; the code
  // that fills the record decides that.
  static const json::Shape<R> shape(
      "BackupStalenessDto", {
                                json::member("state", &R::state, state),
                                json::member("last_backup_at", &R::last_backup_at),
                                json::member("oldest_unbacked_change_days", &R::oldest_unbacked_change_days),
                                json::member("from_cache", &R::from_cache),
                                json::member("signal", &R::signal),
                                json::member("threshold_days", &R::threshold_days),
                            });
  return shape;
}

// The three marks appear twice under matching names, before and after the rebuild, so a reader can
// compare them pair by pair. The `observed_` figures have no such pair. Keep both halves in step
// when adding a mark.
const json::Codec<ReclaimMarkRebuildDto>& reclaim_mark_rebuild_reply() {
  using R = ReclaimMarkRebuildDto;
  static const json::Shape<R> shape(
      "ReclaimMarkRebuildDto", {
                                   json::member("before_highest_reserved", &R::before_highest_reserved),
                                   json::member("before_highest_committed", &R::before_highest_committed),
                                   json::member("before_live_committed", &R::before_live_committed),
                                   json::member("after_highest_reserved", &R::after_highest_reserved),
                                   json::member("after_highest_committed", &R::after_highest_committed),
                                   json::member("after_live_committed", &R::after_live_committed),
                                   json::member("observed_highest", &R::observed_highest),
                                   json::member("observed_count", &R::observed_count),
                               });
  return shape;
}

const json::Codec<GenerationListReply>& generation_list_reply() {
  using R = GenerationListReply;
  // Wraps the plain estimate codec because `space` may be empty. Declared before the shape that
  // uses it, and static like it, so it is built first and destroyed last.
  static const json::OptionalCodec<SpaceEstimate> space(space_reply());
  // `odd_objects` and `withdrawn_generations` are left out when their lists are empty, so a reader
  // has to take a missing field as an empty list. `generations` and `unreadable` have no such rule
  // and appear even with no rows.
  static const json::Shape<R> shape(
      "GenerationListReply",
      {
          json::member("generations", &R::generations, command_dto::generation_rows_reply()),
          json::member("other_notebooks", &R::other_notebooks, other_notebooks_reply()),
          json::member("scoped_to_open_notebook", &R::scoped_to_open_notebook),
          json::member("space", &R::space, space),
          json::member("unreadable", &R::unreadable, command_dto::unreadable_generations_reply()),
          json::member("encrypted", &R::encrypted),
          json::member_if_nonempty("odd_objects", &R::odd_objects),
          json::member_if_nonempty("withdrawn_generations", &R::withdrawn_generations),
      });
  return shape;
}

// `reclaim_left` is written only when it has a value. `objects_unmeasured` travels beside
// `bytes_reclaimed` and is not folded into it, so the byte total can be read together with the
// number of objects it has no size for.
const json::Codec<DeleteGenerationReply>& delete_generation_reply() {
  using R = DeleteGenerationReply;
  static const json::Shape<R> shape(
      "DeleteGenerationReply",
      {
          json::member("objects_removed", &R::objects_removed),
          json::member("bytes_reclaimed", &R::bytes_reclaimed),
          json::member("objects_unmeasured", &R::objects_unmeasured),
          json::member("reclaim_refused_stale_listing", &R::reclaim_refused_stale_listing),
          json::member_if_present("reclaim_left", &R::reclaim_left),
      });
  return shape;
}

// No member names a codec, so each one's type must have a default that `json::member` can find.
// Changing a member to a type without one stops this from compiling.
const json::Codec<RestoreReply>& restore_reply() {
  static const json::Shape<RestoreReply> shape(
      "RestoreReply", {
                          json::member("restored_path", &RestoreReply::restored_path),
                          json::member("entries_restored", &RestoreReply::entries_restored),
                          json::member("notebook_id", &RestoreReply::notebook_id),
                          json::member("encrypted", &RestoreReply::encrypted),
                      });
  return shape;
}

const json::Codec<RollbackFilesReply>& rollback_files_reply() {
  using F = RollbackFileDto;
  // Three statics build on one another: one file, the list of files, then the reply around the
  // list. Their order matters, since each is passed to the next one's constructor.
  static const json::Shape<F> file(
      "RollbackFileDto", {
                             json::computed(
                                 "version", +[](const F& f) { return static_cast<double>(f.version); }),
                             json::computed(
                                 "size_bytes", +[](const F& f) { return static_cast<double>(f.size_bytes); }),
                             json::computed(
                                 "modified_unix_secs",
                                 +[](const F& f) -> std::optional<double> {
                                   // A file whose modification time is not known is sent without
                                   // one. Writing 0 instead would date it to the start of 1970.
                                   if (!f.modified_unix_secs) return std::nullopt;
                                   return static_cast<double>(*f.modified_unix_secs);
                                 }),
                         });
  static const json::ListCodec<F> files(file);
  static const json::Shape<RollbackFilesReply> shape(
      "RollbackFilesReply", {
                                json::member("files", &RollbackFilesReply::files, files),
                                json::member("notebook_open", &RollbackFilesReply::notebook_open),
                            });
  return shape;
}

// The version goes back as a double, the same type `EraseRollbackFileRequest` receives it in, so a
// request for version 7 is answered with 7 and the caller can match the two.
const json::Codec<EraseRollbackFileReply>& erase_rollback_file_reply() {
  using R = EraseRollbackFileReply;
  static const json::Shape<R> shape(
      "", {
              json::computed(
                  "version", +[](const R& r) { return static_cast<double>(r.version); }),
              json::computed(
                  "bytes_freed", +[](const R& r) { return static_cast<double>(r.bytes_freed); }),
          });
  return shape;
}

}  // namespace quillstow::command_dto
