#include "dispatch/open_maintenance.hpp"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "audit/audit_emit.hpp"
#include "dispatch/backfill_marker.hpp"
#include "search/index_maintenance.hpp"

namespace quillstow::open_maintenance {

namespace fs = std::filesystem;
using search::index::BackfillCursor;

namespace {

// A background fill refreshes its marker every this many steps, so that a process killed
// mid-fill redoes at most this much at the next open.
constexpr unsigned kMarkerEverySteps = 50;

std::thread start_thread(const ThreadStarter& starter, std::function<void()> body) {
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

struct FillTotals {
  std::uint64_t rows = 0;
  std::uint64_t skipped_orphans = 0;
};

enum class FillEnd { Done, Failed, Cancelled };

std::string_view stage_name(const BackfillCursor& cursor) {
  return cursor.stage < search::index::backfill_stage_count ? search::index::backfill_stages[cursor.stage]
                                                            : "<done>";
}

// Steps from `cursor` until the fill is done, a step fails (a read-only notebook fails at once)
// or the cancel flag is seen before a step. The connection is locked for each step alone.
FillEnd fill_steps(const NotebookConnection& conn, BackfillCursor& cursor, std::uint64_t batch_size,
                   const std::atomic<bool>* cancel, FillTotals& totals, const fs::path& bundle_root) {
  unsigned since_marker = 0;
  for (;;) {
    if (cancel && cancel->load()) return FillEnd::Cancelled;
    if (conn.read_only()) return FillEnd::Failed;
    const auto step = [&]() -> std::optional<search::index::BackfillStepResult> {
      auto guard = db::lock_connection(conn);
      if (!guard) return std::nullopt;
      auto r = search::index::backfill(**guard, cursor, batch_size);
      if (!r) return std::nullopt;
      return *r;
    }();
    if (!step) return FillEnd::Failed;
    totals.rows += step->rows;
    totals.skipped_orphans += step->skipped_orphans;
    if (step->done) return FillEnd::Done;
    if (cancel && ++since_marker == kMarkerEverySteps) {
      backfill_marker::write(bundle_root, cursor);
      since_marker = 0;
    }
  }
}

void emit_step_failed(const BackfillCursor& cursor) {
  emit_index_failed(stage_name(cursor), "<backfill>", "backfill_step_failed");
}

void emit_started(std::uint64_t volume, std::string_view mode) {
  audit_emit::emit(search_stream, "search_backfill_started", {{"volume", volume}, {"mode", mode}});
}

// What every fill does when it stops: the marker follows the cursor (gone once the index is
// complete; a read-only notebook is never written to) and the outcome is recorded. A cancelled
// fill records nothing.
void finish_fill(FillEnd end, const BackfillCursor& cursor, const FillTotals& totals, std::string_view mode,
                 const fs::path& bundle_root, bool read_only) {
  if (end == FillEnd::Done) {
    backfill_marker::remove(bundle_root);
    audit_emit::emit(search_stream, "search_backfill_completed",
                     {{"rows", totals.rows}, {"skipped_orphans", totals.skipped_orphans}, {"mode", mode}});
    return;
  }
  if (!read_only) backfill_marker::write(bundle_root, cursor);
  if (end == FillEnd::Failed) emit_step_failed(cursor);
}

// Clears the gate when the background thread leaves its body, whichever way it leaves.
struct GateRelease {
  std::shared_ptr<SearchMaintenance> slot;
  ~GateRelease() { end_maintenance(*slot); }
};

struct Probe {
  bool empty_index;
  std::uint64_t volume;
};

// Whether the index is empty while there is something to fill it with, and the volume of a full
// fill, read under one hold of the connection lock. The volume is exact up to `inline_limit`;
// past it, it is exact only when a fill will start (its events carry the volume), as otherwise
// only its being past the limit counts.
std::optional<Probe> probe(const NotebookConnection& conn, const fs::path& bundle_root,
                           std::uint64_t inline_limit, std::optional<BackfillCursor>& fill) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::nullopt;
  auto needs = search::index::needs_backfill(**guard);
  if (!needs) return std::nullopt;
  // An empty index is filled from the start; otherwise a fill an earlier open left unfinished is
  // taken up where it stopped. A read-only notebook cannot finish anything.
  if (*needs) {
    fill = BackfillCursor{};
  } else if (!conn.read_only()) {
    fill = backfill_marker::read(bundle_root);
  }
  auto volume = fill ? search::index::count_sources(**guard)
                     : search::index::count_sources_up_to(**guard, inline_limit);
  if (!volume) return std::nullopt;
  return Probe{*needs, *volume};
}

void check_and_repair_fts(const NotebookConnection& conn) {
  auto damaged = check_fts_integrity(conn);
  if (!damaged) {
    emit_index_failed("<maintenance>", "<open>", "integrity_check_failed");
    return;
  }
  if (!*damaged) return;
  if (rebuild_fts(conn)) {
    audit_emit::emit(search_stream, "search_integrity_repaired", {{"table", **damaged}});
  } else {
    emit_index_failed("<maintenance>", **damaged, "fts_rebuild_failed");
  }
}

void start_background(const NotebookConnection& conn, const std::shared_ptr<SearchMaintenance>& slot,
                      const fs::path& bundle_root, std::uint64_t batch_size, const BackfillCursor& start,
                      const ThreadStarter& starter) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  try {
    thread = start_thread(
        starter, [run = BackgroundRun{conn, batch_size, cancel, slot, bundle_root, start}]() mutable {
          run_background_backfill(std::move(run));
        });
  } catch (const std::system_error&) {
    // No thread will ever release the gate or be joined: release it here and store nothing.
    emit_step_failed(start);
    end_maintenance(*slot);
    return;
  }
  std::thread previous;
  {
    std::lock_guard lock(slot->mutex);
    previous = std::exchange(slot->thread, std::move(thread));
    slot->cancel = std::move(cancel);
  }
  // A thread is never left running unwatched. The open lock and the stop before every open mean
  // there is none by now; should one be there, its end is waited for.
  if (previous.joinable()) previous.join();
}

}  // namespace

void emit_index_failed(std::string_view source_kind, std::string_view source_id, std::string_view reason) {
  audit_emit::emit_failed(search_failed_stream, "search_index_failed",
                          {{"source_kind", source_kind}, {"source_id", source_id}, {"reason", reason}});
}

bool try_begin_maintenance(SearchMaintenance& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.running) return false;
  slot.running = true;
  return true;
}

void end_maintenance(SearchMaintenance& slot) {
  std::lock_guard lock(slot.mutex);
  slot.running = false;
}

void raise_cancel(SearchMaintenance& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.cancel) slot.cancel->store(true);
}

void stop_maintenance(SearchMaintenance& slot) {
  std::lock_guard stopping(slot.stop_mutex);
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    std::lock_guard lock(slot.mutex);
    thread = std::move(slot.thread);
    cancel = slot.cancel;
  }
  if (thread.joinable()) {
    try {
      thread.join();
    } catch (const std::system_error&) {
      // Joining fails only for a thread that cannot be joined from here; it keeps its own
      // references and releases the gate itself, and the handle must not abort the program.
      thread.detach();
    }
  }
  std::lock_guard lock(slot.mutex);
  // Only the flag of the run just stopped: a run started meanwhile keeps its own.
  if (slot.cancel == cancel) slot.cancel.reset();
}

void cancel_and_stop(SearchMaintenance& slot) {
  raise_cancel(slot);
  stop_maintenance(slot);
}

void run_open_maintenance(const NotebookConnection& conn, const std::shared_ptr<SearchMaintenance>& slot,
                          const fs::path& bundle_root, std::uint64_t inline_limit, std::uint64_t batch_size,
                          const ThreadStarter& start_thread) {
  if (!try_begin_maintenance(*slot)) return;
  std::optional<BackfillCursor> fill;
  const std::optional<Probe> found = probe(conn, bundle_root, inline_limit, fill);
  if (!found) {
    emit_index_failed("<maintenance>", "<open>", "maintenance_probe_failed");
    end_maintenance(*slot);
    return;
  }
  const std::uint64_t volume = found->volume;

  if (volume > inline_limit) {
    if (!fill) {
      end_maintenance(*slot);
      return;
    }
    emit_started(volume, "background");
    if (!conn.read_only()) backfill_marker::write(bundle_root, *fill);
    start_background(conn, slot, bundle_root, batch_size, *fill, start_thread);
    return;  // the gate now belongs to the thread
  }

  check_and_repair_fts(conn);
  if (fill) {
    emit_started(volume, "inline");
    if (!conn.read_only()) backfill_marker::write(bundle_root, *fill);
    FillTotals totals;
    const FillEnd end = fill_steps(conn, *fill, batch_size, nullptr, totals, bundle_root);
    finish_fill(end, *fill, totals, "inline", bundle_root, conn.read_only());
  }
  end_maintenance(*slot);
}

void run_background_backfill(BackgroundRun run) {
  GateRelease release{run.slot};
  BackfillCursor cursor = std::move(run.start);
  try {
    // The thread's references go before the gate is released: once the gate is free the notebook
    // may be closed, and nothing of this run may keep its connection.
    const NotebookConnection conn = std::move(run.connection);
    const std::shared_ptr<std::atomic<bool>> cancel = std::move(run.cancel);
    FillTotals totals;
    const FillEnd end = fill_steps(conn, cursor, run.batch_size, cancel.get(), totals, run.bundle_root);
    finish_fill(end, cursor, totals, "background", run.bundle_root, conn.read_only());
  } catch (...) {
    // A fault rather than a failed step: reported like one, and the gate is still released.
    emit_step_failed(cursor);
  }
}

std::expected<std::optional<std::string>, FileServiceError> check_fts_integrity(
    const NotebookConnection& conn) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  auto damaged = search::index::fts_integrity_check(**guard);
  if (!damaged) return std::unexpected(db::sqlite_error(damaged.error()));
  if (!*damaged) return std::nullopt;
  return std::string(**damaged);
}

std::expected<void, FileServiceError> rebuild_fts(const NotebookConnection& conn) {
  if (conn.read_only()) return std::unexpected(fse::ReadOnlyBundle{});
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(guard.error());
  if (auto r = search::index::rebuild_fts(**guard); !r) return std::unexpected(db::sqlite_error(r.error()));
  return {};
}

}  // namespace quillstow::open_maintenance
