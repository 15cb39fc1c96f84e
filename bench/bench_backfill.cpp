// A full fill of the search index from a generated notebook of 100,000 source rows (nodes, rich
// text, pictures, table columns and rows, calendar events, tagged items, metadata), stepped 200
// rows at a time as the open-time fill runs it, against the physical floor: the very rows it
// wrote inserted again by one `INSERT ... SELECT` in the sqlite3 shell. Prints rows per second
// of both and the ratio (fill / shell).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "notebook/db.hpp"
#include "notebook/migrations.hpp"
#include "ratio_reporter.hpp"
#include "search/backfill.hpp"

namespace fs = std::filesystem;
using namespace quillstow;

namespace {

// Source rows per stage; they add up to 100,000.
constexpr int kNodes = 10000;  // 1 notebook, 99 groups, 9,900 pages
constexpr int kRichText = 5000;
constexpr int kPictures = 5000;
constexpr int kTables = 100;
constexpr int kColumnsPerTable = 5;  // 500 columns
constexpr int kRowsPerTable = 500;   // 50,000 table rows
constexpr int kCalendars = 100;
constexpr int kEventsPerCalendar = 100;  // 10,000 events
constexpr int kTaggedItems = 10000;
// Tagged items and metadata rows index the node list directly, so neither count may exceed kNodes.
constexpr int kMetaRows = 9500;
// Counts what the fill reads as sources: 10,000 + 5,000 + 5,000 + 500 + 50,000 + 10,000 + 10,000 +
// 9,500. A tagged item counts once however many tags it has, and the tables and calendars
// themselves are not counted.
constexpr int kSourceRows = kNodes + kRichText + kPictures + kTables * kColumnsPerTable +
                            kTables * kRowsPerTable + kCalendars * kEventsPerCalendar + kTaggedItems +
                            kMetaRows;
// Both rates divide this total by time, so a changed stage has to be balanced by another or the
// build stops.
static_assert(kSourceRows == 100000);

fs::path work_dir() {
  // mkdtemp writes the final name over the X's in the string's own buffer, and the static keeps
  // that one folder for the whole process.
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qs-bench-backfill-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
  }();
  return dir;
}

void must(const sqlite::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

const char* const kWords[] = {"harbour", "tram",     "ferry",   "saffron", "granite", "lantern",
                              "orchard", "meridian", "cobalt",  "willow",  "ember",   "quartz",
                              "thistle", "borough",  "estuary", "pylon"};
// Repeatable text without a random generator: words(1, 3) takes indexes 7, 20 % 16 = 4 and 33 % 16
// = 1, giving "meridian granite tram". As 13 and 16 share no factor, no word repeats within 16.
// Seeds 16 apart give the same text.
std::string words(int seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[(seed * 7 + i * 13) % 16];
  }
  return out;
}

struct Notebook {
  // Declared before conn and used again by the shell benchmark, which opens the same file from
  // another process.
  fs::path path = work_dir() / "notebook.db";
  NotebookConnection conn;

  // Fills every source table but writes nothing to search_index itself. Parents go in before the
  // rows that name them: blob, nodes, instances, then their documents, tables and events.
  Notebook() {
    conn = *db::open_connection(path.string());
    if (!migrations::migrate_to_latest(conn)) throw std::runtime_error("migration failed");
    auto g = db::lock_connection(conn);
    const sqlite::Database& db = **g;
    must(db.exec("BEGIN IMMEDIATE"));
    // ?1 is bound twice, so a node's id also serves as its position and siblings cannot share one.
    auto node = db.prepare(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?1, 1000, 1000)");
    auto instance = db.prepare(
        "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
        "schema_version, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0, 10, 10, ?5, 1, 1000, 1000)");
    auto doc = db.prepare(
        "INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) "
        "VALUES (?1, ?2, 1, 1000, 1000)");
    auto dataset = db.prepare(
        "INSERT INTO datasets(id, instance_id, source_kind, schema_version, created_at, updated_at) "
        "VALUES (?1, ?2, 'csv', 1, 1000, 1000)");
    auto column = db.prepare(
        "INSERT INTO dataset_columns(id, dataset_id, col_key, name, position, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1000, 1000)");
    auto row = db.prepare(
        "INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES (?1, ?2, ?3, "
        "?4, 1000, 1000)");
    auto event = db.prepare(
        "INSERT INTO calendar_events(id, instance_id, summary, location, description, start_utc, end_utc, "
        "created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0, 1000, 1000)");
    auto tag = db.prepare(
        "INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES (?1, ?2, lower(?2), 1000, "
        "1000)");
    auto item_tag = db.prepare(
        "INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) VALUES (?1, ?2, 'node', ?3, "
        "1000)");
    auto meta = db.prepare(
        "INSERT INTO item_meta(id, source_kind, source_id, key, value_text, value_folded, created_at, "
        "updated_at) "
        "VALUES (?1, 'node', ?2, ?3, ?4, lower(?4), 1000, 1000)");
    // Resets before binding, because SQLite rejects bindings on a statement that has run and was
    // not reset. A failure in either later step throws out of the constructor.
    auto run = [](sqlite::Result<sqlite::Statement>& s, const auto&... args) {
      s->reset();
      must(s->bind_all(args...));
      must(s->run());
    };
    must(db.execute("INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES (?1, 1, 1000, 1000)",
                    std::string(64, 'a')));
    const std::string blob(64, 'a');

    const std::string root = uuid::new_v7();
    run(node, root, "notebook", sqlite::null, "Notebook");
    // nodes keeps the root, then each group followed by its pages, 10,000 ids in all; pages keeps
    // the 9,900 page ids alone. The tag and metadata loops below rely on those lengths.
    std::vector<std::string> nodes{root}, pages;
    for (int g = 0; g < 99; ++g) {
      const std::string group = uuid::new_v7();
      run(node, group, "group", root, words(g, 2));
      nodes.push_back(group);
      for (int p = 0; p < 100; ++p) {
        const std::string page = uuid::new_v7();
        run(node, page, "page", group, words(g * 100 + p, 3));
        nodes.push_back(page);
        pages.push_back(page);
      }
    }
    // Wraps round, so callers may pass any non-negative number: picture 3,300 asks for 9,900 and
    // lands on page 0 again.
    auto page_of = [&](int i) -> const std::string& {
      return pages[static_cast<std::size_t>(i) % pages.size()];
    };
    for (int i = 0; i < kRichText; ++i) {
      const std::string id = uuid::new_v7();
      run(instance, id, page_of(i), "rich_text", blob, "{}");
      // The generated words are lower-case letters and spaces, so they can be pasted into the JSON
      // without escaping. Each document holds 3 heading words and a paragraph split into two text
      // runs of 12 and 8 words.
      run(doc, id,
          R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":")" + words(i, 3) +
              R"("}]},{"type":"paragraph","content":[{"type":"text","text":")" + words(i + 1, 12) +
              R"("},{"type":"text","text":")" + words(i + 2, 8) + R"("}]}]})");
    }
    for (int i = 0; i < kPictures; ++i) {
      run(instance, uuid::new_v7(), page_of(i * 3), "picture", blob,
          R"({"caption":")" + words(i, 4) + R"(","alt":")" + words(i + 5, 6) + R"("})");
    }
    for (int t = 0; t < kTables; ++t) {
      const std::string inst = uuid::new_v7(), ds = uuid::new_v7();
      run(instance, inst, page_of(t * 7), "database", blob, "{}");
      run(dataset, ds, inst);
      for (int c = 0; c < kColumnsPerTable; ++c) {
        std::string key = "c";  // appended, not `"c" + ...`: g++ 12 warns falsely on that (-Wrestrict)
        key += std::to_string(c);
        // The keys c0 to c4 must match those written in the cells below, since that is what ties a
        // cell to its column.
        run(column, uuid::new_v7(), ds, key, words(c, 1), c);
      }
      for (int r = 0; r < kRowsPerTable; ++r) {
        // Mixes the value types a cell can hold: text, integers from -700 (row 0) to 797 (row
        // 499), decimals such as 3.25, a boolean and longer text. Adding t to the seed makes the
        // last column differ between neighbouring tables.
        const std::string cells = R"({"c0":")" + words(r, 2) + R"(","c1":)" + std::to_string(r * 3 - 700) +
                                  R"(,"c2":)" + std::to_string(r) + ".25" + R"(,"c3":true,"c4":")" +
                                  words(r + t, 5) + R"("})";
        run(row, uuid::new_v7(), ds, r, cells);
      }
    }
    for (int c = 0; c < kCalendars; ++c) {
      const std::string inst = uuid::new_v7();
      run(instance, inst, page_of(c * 11), "calendar", blob, "{}");
      for (int e = 0; e < kEventsPerCalendar; ++e)
        run(event, uuid::new_v7(), inst, words(e, 3), words(e + 1, 2), words(e + c, 10));
    }
    std::vector<std::string> tags;
    for (int i = 0; i < 20; ++i) {
      tags.push_back(uuid::new_v7());
      // 20 tags share 16 words, so the number keeps the names apart: harbour0 and harbour16.
      run(tag, tags.back(), std::string(kWords[i % 16]) + std::to_string(i));
    }
    for (int i = 0; i < kTaggedItems; ++i) {
      // One to three tags per node, 7 places apart in the list of 20, so a node never gets the
      // same tag twice. Node 5 gets tags 5, 12 and 19.
      for (int k = 0; k < 1 + i % 3; ++k)
        run(item_tag, uuid::new_v7(), tags[static_cast<std::size_t>(i + k * 7) % tags.size()], nodes[i]);
    }
    for (int i = 0; i < kMetaRows; ++i) run(meta, uuid::new_v7(), nodes[i], "place", words(i, 2));
    must(db.exec("COMMIT"));
    // Leaves the write-ahead log empty after the COMMIT; a checkpoint cannot run inside the
    // transaction.
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }

  // Empties the index and its full-text tables, untimed.
  void clear() {
    // The checkpoint keeps the pages written by the deletion from being carried into the timed run
    // that follows.
    auto g = db::lock_connection(conn);
    must((*g)->exec("DELETE FROM search_index; PRAGMA wal_checkpoint(TRUNCATE)"));
  }
};

// Both benchmarks share this one notebook, which the first of them to run builds before its timed
// loop.
Notebook& notebook() {
  static std::unique_ptr<Notebook> nb = std::make_unique<Notebook>();
  return *nb;
}

void BM_BackfillFill(benchmark::State& state) {
  Notebook& nb = notebook();
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    nb.clear();
    state.ResumeTiming();
    // A new cursor starts the fill from the beginning. It carries the place reached from one step
    // to the next, so it must outlive the inner loop.
    search::index::BackfillCursor cursor;
    // Set back for each iteration, so the index_rows counter shows one fill and not the sum of
    // three.
    rows = 0;
    for (;;) {
      // The lock is taken per step, as the background fill takes it.
      auto g = db::lock_connection(nb.conn);
      auto step = search::index::backfill(**g, cursor, 200);
      if (!step) {
        state.SkipWithError(step.error().message.c_str());
        return;
      }
      // Added before the test of done, so that rows written by the last step count too.
      rows += step->rows;
      if (step->done) break;
    }
  }
  state.counters["index_rows"] = static_cast<double>(rows);
  // This flag multiplies the value by the iterations and divides by the total time: 3 fills in 6 s
  // give 300,000 / 6 = 50,000 rows per second.
  state.counters["source_rows_per_s"] =
      benchmark::Counter(static_cast<double>(kSourceRows), benchmark::Counter::kIsIterationInvariantRate);
  // Keep what the fill wrote for the shell to insert again.
  auto g = db::lock_connection(nb.conn);
  // Runs after the timed loop. Ordering by id hands the shell the rows in id order, while the id
  // itself is left out so that the inserted rows get new ones.
  must(
      (*g)->exec("DROP TABLE IF EXISTS bench_rows; CREATE TABLE bench_rows AS "
                 "SELECT source_kind, source_id, scope, field, text FROM search_index ORDER BY id"));
}

// The same rows in one statement of the sqlite3 shell: triggers and indexes as for the fill,
// none of the reading, extraction or per-step transactions. The whole process is timed.
void BM_Sqlite3InsertSelect(benchmark::State& state) {
  // Depends on the bench_rows table that BM_BackfillFill leaves in this notebook. Run alone, it
  // finds no such table and ends in the error branch below.
  Notebook& nb = notebook();
  // The synchronous setting belongs to a connection and is not stored in the file, so the shell
  // has to set it for itself, before the transaction begins.
  const std::string command =
      "sqlite3 -batch '" + nb.path.string() +
      "' 'PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE; INSERT INTO search_index(source_kind, source_id, "
      "scope, "
      "field, text) SELECT source_kind, source_id, scope, field, text FROM bench_rows; COMMIT;'";
  for (auto _ : state) {
    state.PauseTiming();
    // Empties search_index but leaves bench_rows, so each iteration inserts the same rows into an
    // empty index.
    nb.clear();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sqlite3 INSERT ... SELECT failed");
      return;
    }
  }
  // Uses the number of source rows, not of index rows, so that this rate can be set beside the
  // fill's.
  state.counters["source_rows_per_s"] =
      benchmark::Counter(static_cast<double>(kSourceRows), benchmark::Counter::kIsIterationInvariantRate);
}

// Registration order is run order, and the fill has to come first to leave its rows for the shell
// case.
BENCHMARK(BM_BackfillFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sqlite3InsertSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto fill = reporter.ms.find("BM_BackfillFill");
  auto cli = reporter.ms.find("BM_Sqlite3InsertSelect");
  // With a filter either case may be missing; the line is printed only when both have a time and
  // the division is possible.
  if (fill != reporter.ms.end() && cli != reporter.ms.end() && cli->second > 0) {
    // Times are in milliseconds, hence the factor 1e3: a fill of 2,000 ms is 50,000 rows per
    // second. A ratio above 1 means the fill took longer than the shell.
    std::printf(
        "%d source rows: fill %.0f ms (%.0f rows/s), sqlite3 INSERT ... SELECT %.0f ms (%.0f rows/s), "
        "ratio %.2f\n",
        kSourceRows, fill->second, kSourceRows / fill->second * 1e3, cli->second,
        kSourceRows / cli->second * 1e3, fill->second / cli->second);
  }
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  benchmark::Shutdown();
}
