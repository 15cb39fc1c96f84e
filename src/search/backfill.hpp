// Filling the search index from the notebook's own tables, one batch of one source kind per
// step, with the cursor that carries the position from step to step.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "notebook/sqlite.hpp"

namespace quillstow::search::index {

// The stages in fill order; each name is also the source kind it writes.
inline constexpr std::array<std::string_view, 8> backfill_stages = {
    "node", "canvas", "dataset_column", "dataset_cell", "calendar_event", "picture_caption", "tag", "meta"};
inline constexpr std::uint32_t backfill_stage_count = backfill_stages.size();

// Where a fill stands. Made fresh for every fill and handed to each of its steps.
struct BackfillCursor {
  std::string after_id;     // key of the last source row done in this stage; empty at its start
  std::string after_kind;   // the tag stage's item kind of that row; empty otherwise
  std::uint32_t stage = 0;  // index into `backfill_stages`; `backfill_stage_count` once done

  friend bool operator==(const BackfillCursor&, const BackfillCursor&) = default;
};

struct BackfillStepResult {
  std::uint64_t rows = 0;             // upserts executed
  std::uint64_t skipped_orphans = 0;  // tag items and metadata rows whose item is gone
  bool done = false;                  // the cursor has passed the last stage

  friend bool operator==(const BackfillStepResult&, const BackfillStepResult&) = default;
};

// One step on a connection the caller holds locked: reads at most `batch_size` source rows of
// the cursor's stage after its key (0 counts as 1), writes their index rows in one IMMEDIATE
// transaction and, once committed, moves the cursor past them (and to the next stage after a
// short batch). On any error the transaction is rolled back and the cursor is left as it was.
sqlite::Result<BackfillStepResult> backfill(const sqlite::Database& db, BackfillCursor& cursor,
                                            std::uint64_t batch_size);

// A value bound to a stage query: a key as text or the limit as an integer.
using QueryParam = std::variant<std::string_view, std::int64_t>;
template <std::size_t N>
using TextRow = std::array<std::string, N>;

// Runs `sql` with `params` bound to ?1, ?2, ... and reads every row into memory before any is
// used, each of its N columns as text, in query order. A NULL or a value that is not text in any
// column fails the whole read. Instantiated for one to five columns.
template <std::size_t N>
sqlite::Result<std::vector<TextRow<N>>> collect_rows(const sqlite::Database& db, std::string_view sql,
                                                     std::span<const QueryParam> params);

}  // namespace quillstow::search::index
