/*
 * Turns a change to canvas content into index writes and audit events. The usual path is to
 * resolve the instance to its page, and for tables to its dataset id, let the extract functions
 * build the rows, then hand a closure to write_step, which runs it under the connection lock and
 * emits one event for the outcome. When the scope cannot be resolved, the function returns with
 * neither a write nor an event. Deleting an instance takes two calls: collect_instance_sources
 * before the delete, while the ids can still be read, and remove_instance after it with what was
 * collected.
 */
#include "search/canvas_upkeep.hpp"

#include <cstdint>
#include <functional>

#include "audit/audit_emit.hpp"
#include "canvas/calendar_store.hpp"
#include "datasets/dataset_reads.hpp"
#include "json/codec.hpp"
#include "notebook/db_step.hpp"
#include "search/canvas_statements.hpp"
#include "search/extract.hpp"
#include "search/index_write.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search_index {
namespace {

constexpr std::string_view kIndexed = "search_indexed";
constexpr std::string_view kRemoved = "search_removed";

using Step = std::function<search::index::Count(const sqlite::Database&)>;

// The count of `step` run under the connection lock (released before returning), or none when
// the notebook is read-only, the lock cannot be had or the step fails.
std::optional<std::uint64_t> run_step(const NotebookConnection& conn, const Step& step) {
  // Tested before the lock is requested, so a read-only notebook never waits for it. The caller
  // sees the same empty result as for a failed step.
  if (conn.read_only()) return std::nullopt;
  auto guard = db::lock_connection(conn);
  if (!guard) return std::nullopt;
  auto count = step(guard->database());
  if (!count) return std::nullopt;
  return *count;
}

// A write step with its one event.
void write_step(const NotebookConnection& conn, std::string_view op, std::string_view source_kind,
                std::string_view source_id, const Step& step) {
  // The test is for the presence of a count, not its value: a step that touched 0 rows is still
  // recorded as a success with count 0. The lock taken in run_step is already released here, so
  // emitting does not hold up other users of the connection.
  if (const auto count = run_step(conn, step)) {
    audit_emit::emit(audit_emit::search_mutation, op,
                     {{"source_kind", source_kind}, {"source_id", source_id}, {"count", *count}});
  } else {
    audit_emit::emit_failed(
        audit_emit::search_mutation_failed, "search_index_failed",
        {{"source_kind", source_kind}, {"source_id", source_id}, {"reason", "index_write_failed"}});
  }
}

// A failed lock, a failed read and an instance without a table all come back as none, so callers
// cannot tell them apart.
std::optional<std::string> dataset_id_of(const NotebookConnection& conn, std::string_view instance_id) {
  auto record = db::under_lock(
      conn, [&](const sqlite::Database& db) { return localdb::dataset_of_instance(db, instance_id); });
  if (!record || !*record) return std::nullopt;
  return (*record)->id;
}

// Must build ids exactly as the extract functions do, or a delete by id would miss the row that an
// insert wrote. Cell ids apply it twice: t1 and r1 give "t1#r1", and adding qty gives "t1#r1#qty".
std::string join_id(std::string_view a, std::string_view b) { return std::string(a) + "#" + std::string(b); }

}  // namespace

std::optional<std::string> resolve_instance_scope(const NotebookConnection& conn,
                                                  std::string_view instance_id) {
  // The result has two layers: the outer one fails on a lock or read error, the inner one is empty
  // when the instance has no row. Returning the inner value folds both cases into none.
  auto page = db::under_lock(
      conn, [&](const sqlite::Database& db) { return search::index::page_of_instance(db, instance_id); });
  if (!page) return std::nullopt;
  return std::move(*page);
}

// The page is read first, so an instance without one ends here before its table is looked up. The
// two reads are separate calls, each going through under_lock by itself.
std::optional<std::pair<std::string, std::string>> resolve_dataset_scope(const NotebookConnection& conn,
                                                                         std::string_view instance_id) {
  auto page = resolve_instance_scope(conn, instance_id);
  if (!page) return std::nullopt;
  auto dataset = dataset_id_of(conn, instance_id);
  if (!dataset) return std::nullopt;
  return std::pair(std::move(*dataset), std::move(*page));
}

void index_dataset_cells(const NotebookConnection& conn, std::string_view instance_id,
                         std::string_view row_id, std::string_view column_key, const json::Value& value) {
  const auto scope = resolve_dataset_scope(conn, instance_id);
  if (!scope) return;
  const auto& [dataset_id, page_id] = *scope;
  const auto rows = search::extract::dataset_cell(dataset_id, row_id, page_id, column_key, value);
  const std::string source_id = join_id(join_id(dataset_id, row_id), column_key);
  // No rows means the new value has no index text, and an upsert of nothing would leave the old
  // text searchable. A cell changed from "12" to null therefore takes the delete branch, which
  // removes the row under the same source id.
  if (!rows.empty()) {
    write_step(conn, kIndexed, "dataset_cell", source_id,
               [&](const sqlite::Database& db) { return search::index::insert_rows(db, rows); });
  } else {
    write_step(conn, kRemoved, "dataset_cell", source_id, [&](const sqlite::Database& db) {
      return search::index::delete_source(db, "dataset_cell", source_id);
    });
  }
}

void index_dataset_row(const NotebookConnection& conn, std::string_view instance_id,
                       std::string_view row_id) {
  const auto scope = resolve_dataset_scope(conn, instance_id);
  if (!scope) return;
  const auto& [dataset_id, page_id] = *scope;
  std::vector<search::IndexRow> batch;
  // Read back as stored, as the whole table's pass reads it.
  auto row = db::under_lock(conn, [&](const sqlite::Database& db) { return localdb::get_row(db, row_id); });
  // The row is fetched by its id alone, so its dataset id is compared with the instance's table
  // before its cells are used. A row that is missing, unreadable or of another table leaves the
  // batch empty, and the write step below still runs and records its outcome.
  if (row && *row && (*row)->dataset_id == dataset_id && (*row)->cells.is_object()) {
    for (const auto& [key, value] : (*row)->cells.as_object()) {
      auto cell = search::extract::dataset_cell(dataset_id, row_id, page_id, key, value);
      batch.insert(batch.end(), std::make_move_iterator(cell.begin()), std::make_move_iterator(cell.end()));
    }
  }
  // The event names the table, not the row, as its source id, as index_dataset does for a whole
  // table.
  write_step(conn, kIndexed, "dataset_cell", dataset_id,
             [&](const sqlite::Database& db) { return search::index::insert_rows(db, batch); });
}

void remove_dataset_row(const NotebookConnection& conn, std::string_view instance_id,
                        std::string_view row_id) {
  const auto scope = resolve_dataset_scope(conn, instance_id);
  if (!scope) return;
  // The event carries the bare row id, while the deletion combines it with the table id from the
  // scope to form the cell prefix.
  write_step(conn, kRemoved, "dataset_cell", row_id, [&](const sqlite::Database& db) {
    return search::index::delete_dataset_row_cells(db, scope->first, row_id);
  });
}

void index_dataset_column(const NotebookConnection& conn, std::string_view instance_id,
                          std::string_view column_key, std::string_view name) {
  const auto scope = resolve_dataset_scope(conn, instance_id);
  if (!scope) return;
  const auto& [dataset_id, page_id] = *scope;
  const auto rows = search::extract::dataset_column(dataset_id, page_id, column_key, name);
  const std::string source_id = join_id(dataset_id, column_key);
  // Replacing instead of inserting matters for a rename to a blank name: the extract then yields
  // no rows, and the old name must not stay behind.
  write_step(conn, kIndexed, "dataset_column", source_id, [&](const sqlite::Database& db) {
    return search::index::replace_rows(db, "dataset_column", source_id, rows);
  });
}

void remove_dataset_column(const NotebookConnection& conn, std::string_view instance_id,
                           std::string_view column_key) {
  const auto scope = resolve_dataset_scope(conn, instance_id);
  if (!scope) return;
  // The column key goes into the event by itself, and the count covers the name row and the cell
  // rows together.
  write_step(conn, kRemoved, "dataset_column", column_key, [&](const sqlite::Database& db) {
    return search::index::delete_dataset_column(db, scope->first, column_key);
  });
}

void index_dataset(const NotebookConnection& conn, std::string_view instance_id) {
  // Page and table are resolved before the write step because the step runs with the connection
  // lock held, where the helpers that take the lock must not be called. Inside the closure, reads
  // go straight to the database it is given.
  const auto page = resolve_instance_scope(conn, instance_id);
  if (!page) return;
  const auto dataset_id = dataset_id_of(conn, instance_id);
  if (!dataset_id) return;
  // One pass in one transaction: the columns, then the rows in `seq` order read one at a time,
  // each index row staged as it is made and all of them upserted by one statement, so a table of
  // any length needs no list of all its rows in memory.
  write_step(
      conn, kIndexed, "dataset_cell", *dataset_id, [&](const sqlite::Database& db) -> search::index::Count {
        return search::index::in_write_transaction(db, [&]() -> search::index::Count {
          auto staged = search::index::StagedUpsert::begin(db);
          if (!staged) return std::unexpected(staged.error());
          // Stops at the first row that cannot be staged and hands its error up, which ends the
          // whole pass before finish() is reached.
          auto stage = [&](const std::vector<search::IndexRow>& rows) -> sqlite::Result<void> {
            for (const auto& row : rows) {
              if (auto a = staged->add(row); !a) return a;
            }
            return {};
          };
          // A column listing that fails does not end the pass: the name rows are left out and the
          // cells are still staged.
          if (auto columns = localdb::list_columns(db, *dataset_id)) {
            for (const auto& c : *columns) {
              if (auto s = stage(search::extract::dataset_column(*dataset_id, *page, c.col_key, c.name)); !s)
                return std::unexpected(s.error());
            }
          }
          // The id breaks ties between rows of equal seq, so the reading order is the same on each
          // run.
          auto stmt =
              db.prepare("SELECT id, cells FROM dataset_rows WHERE dataset_id = ?1 ORDER BY seq ASC, id");
          if (!stmt) return std::unexpected(stmt.error());
          if (auto b = stmt->bind(1, *dataset_id); !b) return std::unexpected(b.error());
          // A step has three outcomes: an error ends the pass, false means the rows are used up,
          // and true gives a row whose columns are read before the next step.
          for (;;) {
            auto more = stmt->step();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // A stored text that does not parse has no cells, as in the listing.
            auto cells = json::parse(stmt->column<std::string>(1));
            if (!cells || !cells->is_object()) continue;
            const std::string row_id = stmt->column<std::string>(0);
            // The row's own cells, not the column list: a cell whose column is gone is still text of the
            // page.
            for (const auto& [key, value] : cells->as_object()) {
              if (auto s = stage(search::extract::dataset_cell(*dataset_id, row_id, *page, key, value)); !s)
                return std::unexpected(s.error());
            }
          }
          stmt = sqlite::Statement();  // done reading before the upsert
          // The count that finish() returns becomes the count in the event.
          return staged->finish();
        });
      });
}

void index_calendar_events(const NotebookConnection& conn, std::string_view instance_id) {
  const auto page = resolve_instance_scope(conn, instance_id);
  if (!page) return;
  std::vector<search::IndexRow> batch;
  // A failed read leaves the batch empty and is not reported by itself; the write step still
  // follows. The batch is upserted only, so index rows of events that are no longer listed are not
  // touched here.
  if (auto events = db::under_lock(
          conn, [&](const sqlite::Database& db) { return calendar_store::list_events(db, instance_id); })) {
    for (const auto& e : *events) {
      auto rows = search::extract::calendar_event(e.id, *page, e.summary, e.location, e.description);
      batch.insert(batch.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  write_step(conn, kIndexed, "calendar_event", instance_id,
             [&](const sqlite::Database& db) { return search::index::insert_rows(db, batch); });
}

void index_picture_caption(const NotebookConnection& conn, std::string_view page_id,
                           std::string_view instance_id, std::string_view settings) {
  // Settings that do not parse or hold no caption text give an empty list, and the replacement
  // then clears the instance's earlier rows. The page comes from the caller, so no scope lookup is
  // needed.
  const auto rows = search::extract::picture_caption(instance_id, page_id, settings);
  write_step(conn, kIndexed, "picture_caption", instance_id, [&](const sqlite::Database& db) {
    return search::index::replace_rows(db, "picture_caption", instance_id, rows);
  });
}

void index_rich_text(const NotebookConnection& conn, std::string_view page_id, std::string_view instance_id,
                     std::string_view document) {
  // The extract function takes the page before the instance, the reverse of picture_caption. Both
  // are string views, so swapped arguments would compile and store rows under the wrong id.
  const auto rows = search::extract::rich_text(page_id, instance_id, document);
  write_step(conn, kIndexed, "canvas", instance_id, [&](const sqlite::Database& db) {
    return search::index::replace_rows(db, "canvas", instance_id, rows);
  });
}

InstanceIndexSources collect_instance_sources(const NotebookConnection& conn, std::string_view instance_id) {
  InstanceIndexSources sources;
  // When the events cannot be read the list stays empty, which remove_instance treats like a
  // calendar without events.
  if (auto events = db::under_lock(
          conn, [&](const sqlite::Database& db) { return calendar_store::list_events(db, instance_id); })) {
    for (auto& e : *events) sources.event_ids.push_back(std::move(e.id));
  }
  sources.dataset_id = dataset_id_of(conn, instance_id);
  return sources;
}

void remove_instance(const NotebookConnection& conn, std::string_view instance_id,
                     const InstanceIndexSources& sources) {
  // A picture or document without rows is the common case: only an actual removal is recorded.
  for (std::string_view kind : {std::string_view("picture_caption"), std::string_view("canvas")}) {
    // Calls run_step directly because write_step would record an event for a count of 0 as well. A
    // failed step gives no count and is passed over without an event.
    const auto count = run_step(conn, [&](const sqlite::Database& db) {
      return search::index::delete_source(db, kind, instance_id);
    });
    if (count && *count > 0)
      audit_emit::emit(audit_emit::search_mutation, kRemoved,
                       {{"source_kind", kind}, {"source_id", instance_id}, {"count", *count}});
  }
  // With no collected events the step is skipped altogether, so no event with a zero count is
  // recorded for an instance that held no calendar.
  if (!sources.event_ids.empty()) {
    write_step(conn, kRemoved, "calendar_event", instance_id, [&](const sqlite::Database& db) {
      return search::index::delete_by_scope(db, "calendar_event", sources.event_ids, {});
    });
  }
  if (sources.dataset_id) {
    write_step(conn, kRemoved, "dataset_cell", *sources.dataset_id, [&](const sqlite::Database& db) {
      return search::index::delete_table_rows(db, *sources.dataset_id);
    });
  }
}

}  // namespace quillstow::search_index
