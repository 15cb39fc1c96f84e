/*
 * Replaces a destination's stored reclaim watermark with figures counted from the generations
 * found there, and reports the figures before and after. The entry function refuses an unconfirmed
 * request, opens the destination, takes its lease, runs the rebuild and releases the lease before
 * it looks at the result. The rebuild reads the stored mark, takes a census, records its intent in
 * the audit log, reads the mark again and writes the new one. The second read must stay ahead of
 * the write, since the reserved figure is carried over from it.
 */
#include "backup_ops/ops/reconcile_reclaim.hpp"

#include <algorithm>

#include "audit/audit_emit.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/format/saturating.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"
#include "base/uuid.hpp"

namespace quillstow::backup_dispatch {

namespace {

// The new committed and live figures equal the two observed ones; the new reserved figure alone
// can differ, as it also depends on the stored mark.
struct Rebuild {
  ReclaimWatermark before;  // zeros when none was stored
  ReclaimWatermark after;
  std::uint64_t observed_highest = 0;
  std::uint64_t observed_count = 0;
};

// The caller must hold the destination's lease and releases it whatever this returns. An error
// before the write leaves the stored mark as it was.
std::expected<Rebuild, FileServiceError> rebuild(backup::BackupTransport& transport) {
  namespace engine = backup::engine;
  Rebuild out;
  auto stored = engine::read_reclaim_watermark(transport);
  // Two layers: the outer one is a failed read, which stops the rebuild, and the inner one is a
  // mark that was never stored, which counts as zeros.
  if (!stored) return std::unexpected(stored.error());
  if (*stored)
    out.before = **stored;
  else
    out.before = ReclaimWatermark{.highest_reserved = 0, .highest_committed = 0, .live_committed = 0};

  // One walk, each manifest read once.
  auto census = engine::generation_census(transport);
  // A failed census must stop here, or figures from an incomplete count would be written as the
  // new mark.
  if (!census) return std::unexpected(census.error());
  out.observed_highest = census->highest_ordinal;
  out.observed_count = census->live_count;

  const std::string destination_id = transport.destination_id();
  // Emitted ahead of the write, so an intent with no matching `backup_reclaim_mark_rebuilt` event
  // shows a rebuild that did not get through. The asserted flag can be a constant because the
  // entry function refuses requests without it.
  audit_emit::emit("quillstow.bundle_lifecycle", "backup_reclaim_mark_rebuild_intent",
                   {{"destination_id", destination_id},
                    {"listing_asserted_complete", true},
                    {"before_highest_reserved", out.before.highest_reserved},
                    {"before_highest_committed", out.before.highest_committed},
                    {"before_live_committed", out.before.live_committed},
                    {"observed_highest", out.observed_highest},
                    {"observed_count", out.observed_count}});

  auto again = engine::read_reclaim_watermark(transport);
  if (!again) return std::unexpected(again.error());
  const std::uint64_t reserved = *again ? (*again)->highest_reserved : 0;
  // The reserved figure is not lowered below the stored one, while the other two follow the census
  // even downwards. With 9 reserved, 8 committed and 5 live stored, a census of highest 7 and
  // count 3 gives 9, 7 and 3; a census highest of 12 would raise reserved to 12.
  out.after = ReclaimWatermark{.format_version = ReclaimWatermark::kSupportedVersion,
                               .highest_reserved = std::max(reserved, out.observed_highest),
                               .highest_committed = out.observed_highest,
                               .live_committed = out.observed_count};
  if (auto r = engine::write_reclaim_watermark(transport, out.after); !r) return std::unexpected(r.error());

  audit_emit::emit("quillstow.bundle_lifecycle", "backup_reclaim_mark_rebuilt",
                   {{"destination_id", destination_id},
                    {"listing_asserted_complete", true},
                    {"before_live_committed", out.before.live_committed},
                    {"after_live_committed", out.after.live_committed},
                    {"after_highest_reserved", out.after.highest_reserved},
                    {"after_highest_committed", out.after.highest_committed}});
  return out;
}

}  // namespace

std::expected<command_dto::ReclaimMarkRebuildDto, BackupCommandError> reconcile_reclaim_mark(
    BackupSession& session, const command_dto::ReconcileReclaimRequest& request) {
  // Checked before the destination is opened, so an unconfirmed request touches nothing there.
  if (!request.listing_asserted_complete)
    return std::unexpected(BackupCommandError{std::string(kReconcileUnconfirmed), std::nullopt,
                                              BackupStep::EncryptionStateMismatch});

  OpenedDestination opened =
      destination_dispatch::open_destination_for(session, request.destination, "reconcile");
  if (const FileServiceError* failed = opened.failure()) return std::unexpected(command_error_from(*failed));
  // A locked destination is refused before the lease is taken, so nothing has to be released on
  // this path.
  if (auto reason = opened.locked_reason())
    return std::unexpected(encryption_dispatch::locked_error(*reason));
  backup::BackupTransport& transport = *opened.transport();

  auto scope = backup::engine::RunScope::adopt_or_bind(transport, uuid::new_v7());
  if (auto r = backup::acquire_lease(transport, scope.run_id()); !r)
    return std::unexpected(command_error_from(r.error()));
  auto done = rebuild(transport);
  // Released by an explicit call under the id that took it, and before `done` is examined, so
  // success and failure both pass through here. A return added between the acquire and this line
  // would leave the lease behind.
  backup::release_lease(transport, scope.run_id());
  if (!done) return std::unexpected(command_error_from(done.error()));

  // The reply's numbers are doubles, exact for whole numbers up to 2^53.
  auto f = [](std::uint64_t n) { return static_cast<double>(n); };
  return command_dto::ReclaimMarkRebuildDto{.before_highest_reserved = f(done->before.highest_reserved),
                                            .before_highest_committed = f(done->before.highest_committed),
                                            .before_live_committed = f(done->before.live_committed),
                                            .after_highest_reserved = f(done->after.highest_reserved),
                                            .after_highest_committed = f(done->after.highest_committed),
                                            .after_live_committed = f(done->after.live_committed),
                                            .observed_highest = f(done->observed_highest),
                                            .observed_count = f(done->observed_count)};
}

}  // namespace quillstow::backup_dispatch
