#include "dispatch/search_dispatch.hpp"

#include <filesystem>

#include "audit/audit_emit.hpp"
#include "dispatch/backfill_marker.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/open_maintenance.hpp"
#include "search/index_maintenance.hpp"

namespace quillstow::search_dispatch {

namespace {

struct Refilled {
  std::uint64_t rows = 0;
  std::uint64_t skipped_orphans = 0;
};

// Steps 3 to 6 of the rebuild: everything that runs under the `active` lock.
std::expected<Refilled, std::string> refill(NotebookHandle& handle) {
  ActiveGuard active = handle.lock_active();
  if (!active) return std::unexpected(std::string(dispatch::no_active_notebook_text));
  const NotebookConnection* conn = active->database();
  if (!conn) return std::unexpected(std::string(dispatch::db_unavailable_text));
  if (conn->read_only()) return std::unexpected(FileServiceError(fse::ReadOnlyBundle{}).message());

  // Until the refill has finished, the index is incomplete: should it fail or the program stop
  // half-way, the next open fills it again.
  const std::filesystem::path& root = active->bundle_root();
  backfill_marker::write(root, search::index::BackfillCursor{});
  Refilled out;
  {
    auto guard = db::lock_connection(*conn);
    if (!guard) return std::unexpected(guard.error().message());
    auto rows = search::index::rebuild_all(**guard, open_maintenance::open_batch_size);
    if (!rows) return std::unexpected(db::sqlite_error(rows.error()).message());
    out.rows = *rows;
  }
  backfill_marker::remove(root);
  // The orphan count only informs the event: when it cannot be read the rebuild still succeeded.
  if (auto guard = db::lock_connection(*conn)) {
    if (auto orphans = search::index::count_orphans(**guard)) out.skipped_orphans = *orphans;
  }
  return out;
}

}  // namespace

std::expected<std::uint64_t, std::string> rebuild_search_index(NotebookHandle& handle) {
  open_maintenance::cancel_and_stop(handle.maintenance());
  if (!open_maintenance::try_begin_maintenance(handle.maintenance()))
    return std::unexpected(std::string(maintenance_busy_text));
  auto refilled = refill(handle);
  open_maintenance::end_maintenance(handle.maintenance());
  if (!refilled) {
    open_maintenance::emit_index_failed("<maintenance>", "<rebuild>", "rebuild_failed");
    return std::unexpected(std::move(refilled.error()));
  }
  audit_emit::emit(open_maintenance::search_stream, "search_rebuilt",
                   {{"rows", refilled->rows}, {"skipped_orphans", refilled->skipped_orphans}});
  return refilled->rows;
}

}  // namespace quillstow::search_dispatch
