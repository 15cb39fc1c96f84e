/*
 * Fills the search index from the existing tables in small resumable steps. Each call to backfill
 * reads one batch of the cursor's current stage, turns the source rows into index rows and upserts
 * them inside one write transaction, then moves the cursor. Stages run in a fixed order: nodes,
 * rich text, dataset columns, dataset cells, calendar events, pictures, tags, item metadata.
 * Within a stage the cursor holds the last key read, so paging is by key rather than by offset.
 * The caller repeats the call with the same cursor until the result says done.
 */
#include "search/backfill.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "json/codec.hpp"
#include "search/extract.hpp"
#include "search/index_row.hpp"
#include "search/index_write.hpp"
#include "search/item_rows.hpp"
#include "search/tree_walk.hpp"
#include "search/write_transaction.hpp"

namespace quillstow::search::index {

namespace {

struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// What one stage's batch produced, before anything is written.
struct Batch {
  // Source rows read, not index rows made; backfill compares it with the limit to see whether the
  // stage is used up.
  std::size_t fetched = 0;
  std::string last_kind;  // tag stage only
  std::string last_id;
  // Items whose scope could not be found; only the tag and metadata stages count them.
  std::uint64_t orphans = 0;
  std::vector<IndexRow> rows;

  void add(std::vector<IndexRow> more) {
    for (IndexRow& r : more) rows.push_back(std::move(r));
  }
};

using BatchResult = sqlite::Result<Batch>;

// The stage queries. Every key is bound as text, the limit as an integer.
constexpr const char* node_query = "SELECT id, name FROM nodes WHERE id > ?1 ORDER BY id LIMIT ?2";
// The inner join drops rich text without a canvas instance before LIMIT applies, so such rows are
// not counted as fetched and cannot end a stage early. The ORDER BY column must stay the one
// compared with ?1, or paging would skip or repeat rows.
constexpr const char* canvas_query =
    "SELECT rti.instance_id AS id, ci.page_id AS page_id, rti.data AS data\n"
    "FROM rich_text_instances rti\n"
    "JOIN canvas_instances ci ON ci.id = rti.instance_id\n"
    "WHERE rti.instance_id > ?1 ORDER BY rti.instance_id LIMIT ?2";
constexpr const char* column_query =
    "SELECT dc.id, dc.dataset_id, dc.col_key, dc.name, ci.page_id\n"
    "FROM dataset_columns dc\n"
    "JOIN datasets d         ON d.id = dc.dataset_id\n"
    "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
    "WHERE dc.id > ?1 ORDER BY dc.id LIMIT ?2";
constexpr const char* cell_query =
    "SELECT dr.id, dr.dataset_id, dr.cells, ci.page_id\n"
    "FROM dataset_rows dr\n"
    "JOIN datasets d         ON d.id = dr.dataset_id\n"
    "JOIN canvas_instances ci ON ci.id = d.instance_id\n"
    "WHERE dr.id > ?1 ORDER BY dr.id LIMIT ?2";
constexpr const char* event_query =
    "SELECT ce.id, ce.summary, ce.location, ce.description, ci.page_id\n"
    "FROM calendar_events ce\n"
    "JOIN canvas_instances ci ON ci.id = ce.instance_id\n"
    "WHERE ce.id > ?1 ORDER BY ce.id LIMIT ?2";
constexpr const char* picture_query =
    "SELECT id, page_id, settings FROM canvas_instances\n"
    "WHERE kind = 'picture' AND id > ?1 ORDER BY id LIMIT ?2";
// DISTINCT gives one row per item, however many tags it has. The pair is compared as a unit, kind
// first: after ("a", "9") comes ("b", "1"), although "1" sorts before "9". Comparing the two
// columns separately would lose that row.
constexpr const char* tag_query =
    "SELECT DISTINCT source_kind, source_id FROM item_tags\n"
    "WHERE (source_kind, source_id) > (?1, ?2)\n"
    "ORDER BY source_kind, source_id LIMIT ?3";
constexpr const char* meta_query =
    "SELECT id, source_kind, source_id, key, value_text FROM item_meta\n"
    "WHERE value_folded IS NOT NULL AND id > ?1 ORDER BY id LIMIT ?2";

// The fill writes its rows with `upsert_sql`: a row that meets an existing (source_kind,
// source_id, field) takes its scope and text and keeps its id.
//
// Rows go in groups of up to `rows_per_upsert` per statement rather than one statement each: the
// full-text tables flush their pending terms at the end of every statement that writes them, so
// one row per statement leaves a tiny segment per row for FTS5 to merge and made a fill several
// times slower. The rows, their order and the change count are the same either way.
constexpr std::size_t rows_per_upsert = 180;  // 900 bound values

// Reads the stage query with the cursor's key and the limit; each stage keeps the first column
// (the tag stage the first two) as its key.
template <std::size_t N>
sqlite::Result<std::vector<TextRow<N>>> fetch(const sqlite::Database& db, const char* sql,
                                              const BackfillCursor& c, std::int64_t limit) {
  // The view points into the cursor's string, so the cursor must not change until the query has
  // run.
  const QueryParam params[] = {std::string_view(c.after_id), limit};
  return collect_rows<N>(db, sql, params);
}

// Runs a stage keyed by a single text column: fetches the batch, lets `turn` add index rows for
// each source row, and takes the first column of the last row as the next key. The key advances
// even over rows that gave nothing, so they are not read again. The first error from `turn` drops
// the whole batch.
template <std::size_t N, class F>
BatchResult each_row(const sqlite::Database& db, const char* sql, const BackfillCursor& c, std::int64_t limit,
                     F&& turn) {
  auto fetched = fetch<N>(db, sql, c, limit);
  if (!fetched) return std::unexpected(fetched.error());
  Batch batch;
  batch.fetched = fetched->size();
  for (TextRow<N>& row : *fetched) {
    if (auto r = turn(row, batch); !r) return std::unexpected(r.error());
  }
  if (!fetched->empty()) batch.last_id = fetched->back()[0];
  return batch;
}

sqlite::Result<void> ok() { return {}; }

BatchResult node_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<2>(db, node_query, c, limit, [&](const TextRow<2>& r, Batch& b) -> sqlite::Result<void> {
    auto notebook = ancestors(db, r[0]);
    // When ancestors finds no notebook, the node's own id serves as its scope.
    if (!notebook) return std::unexpected(notebook.error());
    b.add(extract::node_name(r[0], notebook->value_or(r[0]), r[1]));
    return ok();
  });
}

BatchResult canvas_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<3>(db, canvas_query, c, limit, [](const TextRow<3>& r, Batch& b) -> sqlite::Result<void> {
    // The extractor takes page, instance, data, while the query selects the instance first because
    // it is the cursor key.
    b.add(extract::rich_text(r[1], r[0], r[2]));
    return ok();
  });
}

BatchResult column_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<5>(db, column_query, c, limit, [](const TextRow<5>& r, Batch& b) -> sqlite::Result<void> {
    // r[0], the column's own id, is used only as the cursor key; the index row is made from the
    // dataset and col_key.
    b.add(extract::dataset_column(r[1], r[4], r[2], r[3]));
    return ok();
  });
}

// A `cells` text that is not a JSON object gives no rows; the row still counts as done.
BatchResult cell_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<4>(db, cell_query, c, limit, [](const TextRow<4>& r, Batch& b) -> sqlite::Result<void> {
    auto cells = json::parse(r[2]);
    if (!cells || !cells->is_object()) return ok();
    // One source row can give many index rows: {"a":1,"b":"x"} calls the extractor twice, yet
    // counts once towards fetched. The batch limit therefore does not bound the rows written.
    for (const auto& [key, value] : cells->as_object())
      b.add(extract::dataset_cell(r[1], r[0], r[3], key, value));
    return ok();
  });
}

BatchResult event_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<5>(db, event_query, c, limit, [](const TextRow<5>& r, Batch& b) -> sqlite::Result<void> {
    b.add(extract::calendar_event(r[0], r[4], r[1], r[2], r[3]));
    return ok();
  });
}

BatchResult picture_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<3>(db, picture_query, c, limit, [](const TextRow<3>& r, Batch& b) -> sqlite::Result<void> {
    b.add(extract::picture_caption(r[0], r[1], r[2]));
    return ok();
  });
}

// Does by hand what each_row does for the others, because the key here has two parts and both must
// be kept for the next step.
BatchResult tag_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  const QueryParam params[] = {std::string_view(c.after_kind), std::string_view(c.after_id), limit};
  auto fetched = collect_rows<2>(db, tag_query, params);
  if (!fetched) return std::unexpected(fetched.error());
  Batch batch;
  batch.fetched = fetched->size();
  for (const TextRow<2>& item : *fetched) {
    auto scope = scope_of_item(db, item[0], item[1]);
    if (!scope) return std::unexpected(scope.error());
    // An item without a scope is counted and passed over, not treated as an error, so it cannot
    // block the fill.
    if (!*scope) {
      ++batch.orphans;
      continue;
    }
    auto row = tag_names_of_item(db, item[0], item[1], **scope);
    if (!row) return std::unexpected(row.error());
    // An item may have no tag text to index; then nothing is added for it.
    if (*row) batch.rows.push_back(std::move(**row));
  }
  if (!fetched->empty()) {
    batch.last_kind = fetched->back()[0];
    batch.last_id = fetched->back()[1];
  }
  return batch;
}

BatchResult meta_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  return each_row<5>(db, meta_query, c, limit, [&](const TextRow<5>& r, Batch& b) -> sqlite::Result<void> {
    auto scope = scope_of_item(db, r[1], r[2]);
    if (!scope) return std::unexpected(scope.error());
    // Checked before the blank test, so a blank value on an item without a scope still counts as
    // an orphan.
    if (!*scope) {
      ++b.orphans;
      return ok();
    }
    if (extract::is_blank(r[4])) return ok();
    // The index id joins kind, id and key, so each fact of an item gets its own row: kind "node",
    // id "n7" and key "due" give "node:n7#due".
    b.rows.push_back(IndexRow{"meta", r[1] + ":" + r[2] + "#" + r[3], std::move(**scope), "meta", r[4]});
    return ok();
  });
}

// The numbers are positions kept in the cursor, so reordering the cases would make a half-finished
// fill skip or repeat a stage. The default serves the last stage; backfill returns before this for
// a cursor past the end.
BatchResult read_batch(const sqlite::Database& db, const BackfillCursor& c, std::int64_t limit) {
  switch (c.stage) {
    case 0:
      return node_batch(db, c, limit);
    case 1:
      return canvas_batch(db, c, limit);
    case 2:
      return column_batch(db, c, limit);
    case 3:
      return cell_batch(db, c, limit);
    case 4:
      return event_batch(db, c, limit);
    case 5:
      return picture_batch(db, c, limit);
    case 6:
      return tag_batch(db, c, limit);
    default:
      return meta_batch(db, c, limit);
  }
}

// Upserts the rows in order and returns the summed change count. 400 rows go as groups of 180, 180
// and 40; no rows means no statement. An error leaves earlier groups already executed, so the
// caller's transaction has to undo them.
sqlite::Result<std::uint64_t> write_rows(const sqlite::Database& db, std::span<const IndexRow> rows) {
  std::uint64_t written = 0;
  while (!rows.empty()) {
    const std::span<const IndexRow> group = rows.first(std::min(rows.size(), rows_per_upsert));
    rows = rows.subspan(group.size());
    // The full group's text is the same every time and comes from the cache; a shorter last
    // group is prepared for this step.
    const std::string sql = upsert_sql(group.size());
    // Both holders live outside the branches because stmt below refers to whichever was filled.
    std::optional<sqlite::CachedStatement> cached;
    sqlite::Statement own;
    if (group.size() == rows_per_upsert) {
      auto c = db.prepare_cached(sql);
      if (!c) return std::unexpected(c.error());
      cached.emplace(std::move(*c));
    } else {
      auto p = db.prepare(sql);
      if (!p) return std::unexpected(p.error());
      own = std::move(*p);
    }
    sqlite::Statement& stmt = cached ? cached->get() : own;
    int index = 0;
    for (const IndexRow& r : group) {
      // The order of these five must match the placeholders in upsert_sql. The index runs on
      // across rows, so the second row of a group starts at 6 and a full group ends at 900.
      for (const std::string* v : {&r.source_kind, &r.source_id, &r.scope, &r.field, &r.text}) {
        if (auto b = stmt.bind(++index, *v); !b) return std::unexpected(b.error());
      }
    }
    if (auto run = stmt.run(); !run) return std::unexpected(run.error());
    written += static_cast<std::uint64_t>(db.changes());
  }
  return written;
}

// Reads the connection's latest error, so it has to be called before any other SQLite call on that
// handle.
sqlite::Error read_error(sqlite3* db) {
  return sqlite::Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

}  // namespace

// Runs a query and returns all its rows as N strings each, or the first error. It is strict: the
// query must select exactly N columns and every value must be of type text, so a NULL or a number
// fails the whole call.
template <std::size_t N>
sqlite::Result<std::vector<TextRow<N>>> collect_rows(const sqlite::Database& db, std::string_view sql,
                                                     std::span<const QueryParam> params) {
  sqlite3* handle = db.handle();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return std::unexpected(read_error(handle));
  RawStatement stmt(raw);
  // SQLite prepares empty or comment-only SQL successfully but gives a null statement, hence the
  // first test.
  if (!stmt || sqlite3_column_count(raw) != static_cast<int>(N))
    return std::unexpected(sqlite::Error{SQLITE_MISUSE, "query does not select the expected columns"});
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const int rc = std::visit(
        [&](const auto& v) {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int64_t>) {
            return sqlite3_bind_int64(raw, index, v);
          } else {
            // A default-made view has a null data pointer, which SQLite would bind as NULL; a
            // comparison with NULL is never true, so the query would find nothing. Binding ""
            // keeps it an empty text.
            return sqlite3_bind_text64(raw, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
          }
        },
        params[i]);
    if (rc != SQLITE_OK) return std::unexpected(read_error(handle));
  }
  std::vector<TextRow<N>> rows;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::unexpected(read_error(handle));
    TextRow<N>& row = rows.emplace_back();
    for (std::size_t i = 0; i < N; ++i) {
      const int col = static_cast<int>(i);
      // The type is asked before the text is fetched, because sqlite3_column_text would convert a
      // number silently.
      if (sqlite3_column_type(raw, col) != SQLITE_TEXT) {
        return std::unexpected(sqlite::Error{
            SQLITE_MISMATCH, "column " + std::string(sqlite3_column_name(raw, col)) + " is not text"});
      }
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
      // Using the byte count keeps any NUL characters inside the text.
      row[i].assign(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
    }
  }
}

// The template body is only in this source file, so other files can link just the widths
// instantiated here, 1 to 5. A wider query needs another line.
template sqlite::Result<std::vector<TextRow<1>>> collect_rows<1>(const sqlite::Database&, std::string_view,
                                                                 std::span<const QueryParam>);
template sqlite::Result<std::vector<TextRow<2>>> collect_rows<2>(const sqlite::Database&, std::string_view,
                                                                 std::span<const QueryParam>);
template sqlite::Result<std::vector<TextRow<3>>> collect_rows<3>(const sqlite::Database&, std::string_view,
                                                                 std::span<const QueryParam>);
template sqlite::Result<std::vector<TextRow<4>>> collect_rows<4>(const sqlite::Database&, std::string_view,
                                                                 std::span<const QueryParam>);
template sqlite::Result<std::vector<TextRow<5>>> collect_rows<5>(const sqlite::Database&, std::string_view,
                                                                 std::span<const QueryParam>);

// Does one step and reports the rows written, the orphans of this step alone, and whether all
// stages are done.
sqlite::Result<BackfillStepResult> backfill(const sqlite::Database& db, BackfillCursor& cursor,
                                            std::uint64_t batch_size) {
  if (cursor.stage >= backfill_stage_count) return BackfillStepResult{0, 0, true};
  // A limit of 0 would fetch nothing, and 0 < 0 is false, so the stage would never advance; hence
  // at least 1. The upper bound keeps the cast from going negative, which SQLite takes as no
  // limit.
  const auto limit = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
      batch_size, 1, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));

  Batch batch;
  // Reading and writing share the transaction, so the index rows are written against the same data
  // they were made from.
  auto written = in_write_transaction(db, [&]() -> sqlite::Result<std::uint64_t> {
    auto read = read_batch(db, cursor, limit);
    if (!read) return std::unexpected(read.error());
    batch = std::move(*read);
    if (batch.fetched == 0) return std::uint64_t{0};
    return write_rows(db, batch.rows);
  });
  if (!written) return std::unexpected(written.error());

  // Only a committed step moves the cursor, so a failed one is simply repeated.
  if (batch.fetched > 0) {
    cursor.after_id = std::move(batch.last_id);
    cursor.after_kind = std::move(batch.last_kind);
  }
  // A short batch means the stage is used up. With a limit of 100, 40 rows move on at once, while
  // exactly 100 stay and a later step that fetches 0 moves on. The keys are cleared because the
  // next stage pages through another table.
  if (batch.fetched < static_cast<std::uint64_t>(limit)) {
    ++cursor.stage;
    cursor.after_id.clear();
    cursor.after_kind.clear();
  }
  return BackfillStepResult{*written, batch.orphans, cursor.stage >= backfill_stage_count};
}

}  // namespace quillstow::search::index
