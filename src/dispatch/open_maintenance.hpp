// Looking after the search index when a notebook becomes the open one: the maintenance gate, the
// probe, the full-text check and repair of a small notebook, and the fill, inline or on one
// background thread that can be cancelled and joined.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/search_maintenance.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "search/backfill.hpp"

namespace quillstow::open_maintenance {

// What the open sequence passes: a fill of at most this many source rows runs inside the open.
inline constexpr std::uint64_t open_inline_limit = 5000;
// Source rows per fill step, each step one transaction under the connection lock.
inline constexpr std::uint64_t open_batch_size = 200;

inline constexpr std::string_view search_stream = "quillstow.search_mutation";
inline constexpr std::string_view search_failed_stream = "quillstow.search_mutation_failed";

// How the background fill starts its thread: runs `body` on a new thread, or throws
// std::system_error as std::thread does when the system has no thread to give. Empty is a plain
// std::thread.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Claims the gate: true when it was free (it is now taken), false when a maintenance or a
// rebuild holds it.
bool try_begin_maintenance(SearchMaintenance& slot);
// Releases the gate.
void end_maintenance(SearchMaintenance& slot);

// Stopping is two steps, in this order, with no other lock held but the open lock (the thread
// takes the connection lock for every batch): raise the stored cancel flag, then take the thread
// out of the slot and wait until it has ended. The thread clears the gate itself.
void raise_cancel(SearchMaintenance& slot);
void stop_maintenance(SearchMaintenance& slot);
// Both steps.
void cancel_and_stop(SearchMaintenance& slot);

// Once per open, after the new notebook is installed and without the `active` lock: probes the
// index, checks and repairs the full-text tables of a small notebook, and fills an empty index
// (or finishes a fill an earlier open left unfinished) inline up to `inline_limit` source rows,
// else on a background thread started by `start_thread`. Never fails the open; everything goes to
// the audit trail.
void run_open_maintenance(const NotebookConnection& conn, const std::shared_ptr<SearchMaintenance>& slot,
                          const std::filesystem::path& bundle_root, std::uint64_t inline_limit,
                          std::uint64_t batch_size, const ThreadStarter& start_thread);

// What the background thread owns: its own reference to the connection (the connection stays
// open until the thread ends), the batch size, its cancel flag, the slot it releases at the end,
// and where the fill starts.
struct BackgroundRun {
  NotebookConnection connection;
  std::uint64_t batch_size = open_batch_size;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<SearchMaintenance> slot;
  std::filesystem::path bundle_root;
  search::index::BackfillCursor start;
};

// The thread's body: steps until done, failed or cancelled (the flag is read before every step).
// Releases the gate on every way out, an exception included.
void run_background_backfill(BackgroundRun run);

// The full-text tables' integrity check under the connection lock: the first table reported
// damaged ("search_index_fts" or "search_index_trgm"), or nothing when both are sound.
std::expected<std::optional<std::string>, FileServiceError> check_fts_integrity(
    const NotebookConnection& conn);

// Rebuilds both full-text tables under the connection lock; a read-only notebook is refused
// before any SQL runs.
std::expected<void, FileServiceError> rebuild_fts(const NotebookConnection& conn);

// "search_index_failed" on the failure stream with source_kind, source_id and reason.
void emit_index_failed(std::string_view source_kind, std::string_view source_id, std::string_view reason);

}  // namespace quillstow::open_maintenance
