// Index upkeep of canvas content: after each content change the index equals the view the sqlite3
// shell computes from the source tables, the events each step records, the exact column-key
// match of a column deletion, read-only notebooks, and instances that are gone.
#include "search/canvas_upkeep.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/capture.hpp"
#include "backfill/search_db.hpp"
#include "datasets/dataset_reads.hpp"
#include "json/codec.hpp"
#include "search/canvas_statements.hpp"
#include "search/extract.hpp"
#include "search/index_write.hpp"

namespace quillstow::search_index {
namespace {

using test::test_id;
using Lines = std::vector<std::string>;

const std::string kDone = "quillstow.search_mutation ";
const std::string kFailed = "quillstow.search_mutation_failed search_index_failed ";

// notebook N / page P (a table T with dataset D, a picture, a document, a calendar) / page Q.
class CanvasUpkeep : public test::SearchDb {
 protected:
  void SetUp() override {
    SearchDb::SetUp();
    node(N, "notebook", std::nullopt, "N");
    node(P, "page", N, "Page");
    node(Q, "page", N, "Other");
    instance(T, P, "spreadsheet");
    dataset(D, T);
  }

  // Lets the code under test take the lock; the shell writes the fixtures from here on.
  void release() {
    unlock();
    captured.clear();
  }
  // The differences between the index and the shell's view of the source tables, both ways, for
  // the rows of `kinds` (the node rows are not this upkeep's).
  std::string judge(const std::string& kinds = kTables) const {
    const std::string view = test::read_file(test::source_dir() / "tests/search/backfill/expected_rows.sql");
    const std::string index = "SELECT source_kind, source_id, scope, field, text FROM search_index";
    const std::string expected = "SELECT * FROM expected_rows";
    const std::string only = " WHERE source_kind IN (" + kinds + ")";
    return cli(view + "SELECT 'missing', * FROM (" + expected + only + " EXCEPT " + index + only + ");" +
               "SELECT 'extra', * FROM (" + index + only + " EXCEPT " + expected + only + ");");
  }
  // What the index holds, as the sqlite3 shell reads it: the rows with their ids, every entry of
  // both full-text indexes (term, row, column, offset) through fts5vocab, and both indexes'
  // integrity checks against the rows.
  std::string index_dump() const {
    return cli(
        "CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, search_index_fts, instance);"
        "CREATE VIRTUAL TABLE temp.grams USING fts5vocab(main, search_index_trgm, instance);"
        "SELECT id, source_kind, source_id, scope, field, text FROM search_index ORDER BY id;"
        "SELECT 'word', * FROM temp.words ORDER BY 2, 3, 4, 5;"
        "SELECT 'gram', * FROM temp.grams ORDER BY 2, 3, 4, 5;"
        "INSERT INTO search_index_fts(search_index_fts) VALUES ('integrity-check');"
        "INSERT INTO search_index_trgm(search_index_trgm) VALUES ('integrity-check');");
  }
  static inline const std::string kTables = "'dataset_cell', 'dataset_column'";
  static inline const std::string kAll = kTables + ", 'calendar_event', 'picture_caption', 'canvas'";
  Lines events() const {
    Lines out;
    for (const auto& e : captured.events())
      if (e.target.starts_with("quillstow.search_mutation"))
        out.push_back(e.target + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    return out;
  }
  NotebookConnection read_only() const {
    NotebookConnection c = connection();
    c.set_read_only(true);
    return c;
  }
  std::string count(const std::string& where) const {
    return cli("SELECT count(*) FROM search_index WHERE " + where + ";");
  }

  const std::string N = test_id('a', 1), P = test_id('a', 2), Q = test_id('a', 3);
  const std::string T = test_id('b', 1), D = test_id('c', 1);
  const std::string R1 = test_id('d', 1), R2 = test_id('d', 2);
  audit::CapturingSubscriber captured;
};

TEST_F(CanvasUpkeep, ColumnDeletionMatchesTheKeyExactly) {
  column(test_id('e', 1), D, "a_b", "Under", 0);
  column(test_id('e', 2), D, "aXb", "Cross", 1);
  column(test_id('e', 3), D, "A_B", "Upper", 2);
  column(test_id('e', 4), D, "a", "Short", 3);
  column(test_id('e', 5), D, "ab", "Long", 4);
  row(R1, D, 0, R"({"a_b":"one","aXb":"two","A_B":"three","a":"four","ab":"five"})");
  row(R2, D, 1, R"({"a_b":"six","aXb":"seven","A_B":"eight","a":"nine","ab":"ten"})");
  release();
  index_dataset(connection(), T);
  EXPECT_EQ(events(), Lines{kDone + "search_indexed source_kind=dataset_cell source_id=" + D + " count=15"});
  EXPECT_EQ(judge(), "");
  const std::string others = "source_id GLOB '*#aXb' OR source_id GLOB '*#A_B' OR source_id GLOB '*#ab'";
  EXPECT_EQ(count(others), "9\n");

  captured.clear();
  remove_dataset_column(connection(), T, "a_b");
  EXPECT_EQ(events(), Lines{kDone + "search_removed source_kind=dataset_column source_id=a_b count=3"});
  EXPECT_EQ(count(others), "9\n");
  EXPECT_EQ(count("source_id GLOB '*#a_b'"), "0\n");
  // A key that is a prefix of another takes only itself.
  remove_dataset_column(connection(), T, "a");
  EXPECT_EQ(count(others), "9\n");
  EXPECT_EQ(count("source_id GLOB '*#a'"), "0\n");
}

TEST_F(CanvasUpkeep, EveryContentChangeLeavesTheExpectedRows) {
  column(test_id('e', 1), D, "name", "Name", 0);
  row(R1, D, 0, R"({"name":"Lisbon","gone":"orphan cell"})");
  row(R2, D, 1, R"({"name":"Porto"})");
  const std::string pic = test_id('f', 1), doc = test_id('f', 2), cal = test_id('f', 3);
  instance(pic, Q, "picture", R"({"caption":"Harbour at dusk","alt":"boats"})");
  instance(doc, Q, "rich_text");
  rich_text(doc, R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"Plan"}]},)"
                 R"({"type":"paragraph","content":[{"type":"text","text":"Walk the quay"}]}]})");
  instance(cal, P, "calendar");
  event(test_id('9', 1), cal, "Ferry", "Pier 2", "");
  event(test_id('9', 2), cal, "", "", "");
  release();

  index_dataset(connection(), T);
  EXPECT_EQ(judge(), "");
  cli("UPDATE dataset_rows SET cells = '{\"name\":\"Braga\",\"gone\":\"orphan cell\"}' WHERE id = '" + R1 +
      "';");
  index_dataset_cells(connection(), T, R1, "name", json::parse(R"("Braga")").value());
  EXPECT_EQ(judge(), "");
  cli("UPDATE dataset_rows SET cells = '{\"name\":\"  \",\"gone\":\"orphan cell\"}' WHERE id = '" + R1 +
      "';");
  captured.clear();
  index_dataset_cells(connection(), T, R1, "name", json::parse(R"("  ")").value());
  EXPECT_EQ(events(), Lines{kDone + "search_removed source_kind=dataset_cell source_id=" + D + "#" + R1 +
                            "#name count=1"});
  EXPECT_EQ(judge(), "");
  cli("UPDATE dataset_columns SET name = 'City' WHERE dataset_id = '" + D + "';");
  index_dataset_column(connection(), T, "name", "City");
  EXPECT_EQ(judge(), "");
  cli("DELETE FROM dataset_rows WHERE id = '" + R2 + "';");
  captured.clear();
  remove_dataset_row(connection(), T, R2);
  EXPECT_EQ(events(), Lines{kDone + "search_removed source_kind=dataset_cell source_id=" + R2 + " count=1"});
  EXPECT_EQ(judge(), "");

  index_calendar_events(connection(), cal);
  index_picture_caption(connection(), Q, pic, R"({"caption":"Harbour at dusk","alt":"boats"})");
  index_rich_text(connection(), Q, doc,
                  R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"Plan"}]},)"
                  R"({"type":"paragraph","content":[{"type":"text","text":"Walk the quay"}]}]})");
  EXPECT_EQ(judge(kAll), "");
  // A caption taken away loses its row.
  cli("UPDATE canvas_instances SET settings = '{}' WHERE id = '" + pic + "';");
  index_picture_caption(connection(), Q, pic, "{}");
  EXPECT_EQ(judge(kAll), "");

  // Removing the calendar and the table: sources first, then the delete, then the removal.
  for (const std::string& gone : {cal, T}) {
    const InstanceIndexSources sources = collect_instance_sources(connection(), gone);
    cli("PRAGMA foreign_keys = ON; DELETE FROM canvas_instances WHERE id = '" + gone + "';");
    captured.clear();
    remove_instance(connection(), gone, sources);
    EXPECT_EQ(judge(kAll), "") << gone;
  }
  EXPECT_EQ(events(), Lines{kDone + "search_removed source_kind=dataset_cell source_id=" + D + " count=2"});
  EXPECT_EQ(count("source_id LIKE '" + D + "%'"), "0\n");
}

// The table's index rows as the per-table upsert wrote them before the one-pass writer: every
// column and every row read first into one list, then upserted in list order.
void index_dataset_as_one_list(const NotebookConnection& conn, const std::string& dataset_id,
                               const std::string& page_id) {
  auto guard = db::lock_connection(conn);
  ASSERT_TRUE(guard);
  std::vector<search::IndexRow> batch;
  const auto columns = localdb::list_columns(**guard, dataset_id).value();
  for (const auto& c : columns) {
    auto named = search::extract::dataset_column(dataset_id, page_id, c.col_key, c.name);
    batch.insert(batch.end(), named.begin(), named.end());
  }
  const auto rows = localdb::list_rows_sorted(**guard, dataset_id, std::nullopt, false).value();
  for (const auto& r : rows) {
    if (!r.cells.is_object()) continue;
    for (const auto& [key, value] : r.cells.as_object()) {
      auto cell = search::extract::dataset_cell(dataset_id, r.id, page_id, key, value);
      batch.insert(batch.end(), cell.begin(), cell.end());
    }
  }
  ASSERT_TRUE(search::index::insert_rows(**guard, batch));
}

TEST_F(CanvasUpkeep, OnePassIndexingWritesWhatTheOneListUpsertWrote) {
  column(test_id('e', 1), D, "name", "Name", 0);
  column(test_id('e', 2), D, "n", "Number", 1);
  column(test_id('e', 3), D, "blank", "   ", 2);
  // More index rows than one batch, of every kind of cell: texts, numbers, booleans, blanks,
  // nulls, a text over the cell cap, a cell whose column is gone, and rows without cells.
  const std::string long_text(3000, 'w');
  for (unsigned i = 0; i < 1500; ++i) {
    std::string cells = R"({"name":"Row )" + std::to_string(i) + R"( café Ünïcode","n":)" +
                        std::to_string(i * 7) + R"(,"flag":)" + (i % 2 ? "true" : "false") +
                        R"(,"blank":"  ","none":null)";
    if (i % 500 == 3) cells += R"(,"long":")" + long_text + "\"";
    if (i % 250 == 1) cells += R"(,"gone":"orphan )" + std::to_string(i) + "\"";
    cells += "}";
    if (i % 700 == 5) cells = "{}";
    // Stored out of order: both read by seq.
    row(test_id('d', 10000 - i), D, static_cast<int>(i), cells);
  }
  release();
  index_dataset_as_one_list(connection(), D, P);
  const std::string before = index_dump();
  ASSERT_GT(std::stoi(cli("SELECT count(*) FROM search_index;")), 4096);
  cli("DELETE FROM search_index;");
  ASSERT_EQ(cli("SELECT count(*) FROM search_index_fts;"), "0\n");

  index_dataset(connection(), T);
  EXPECT_TRUE(index_dump() == before) << "the one-pass index differs from the one-list upsert";
  EXPECT_EQ(judge(), "");
  // Run again over the rows it wrote: every row is upserted in place, none added.
  index_dataset(connection(), T);
  EXPECT_TRUE(index_dump() == before);

  // An appended row is indexed alone, to the same rows the whole table's pass gives it.
  const std::string added = test_id('d', 20000);
  cli("INSERT INTO dataset_rows(id, dataset_id, seq, cells, created_at, updated_at) VALUES ('" + added +
      "', '" + D + R"(', 1500, '{"name":"Appended row","n":1.5e3}', 1000, 1000);)");
  captured.clear();
  index_dataset_row(connection(), T, added);
  EXPECT_EQ(events(), Lines{kDone + "search_indexed source_kind=dataset_cell source_id=" + D + " count=2"});
  EXPECT_EQ(judge(), "");
  const std::string appended = index_dump();
  index_dataset(connection(), T);
  EXPECT_TRUE(index_dump() == appended);
}

TEST_F(CanvasUpkeep, RemovalRecordsOnlyWhatApplies) {
  const std::string pic = test_id('f', 1), cal = test_id('f', 3);
  instance(pic, Q, "picture");
  instance(cal, P, "calendar");
  event(test_id('9', 1), cal, "", "", "");  // no indexable text
  release();
  // A picture without caption: nothing to record.
  remove_instance(connection(), pic, collect_instance_sources(connection(), pic));
  EXPECT_EQ(events(), Lines{});
  const InstanceIndexSources sources = collect_instance_sources(connection(), cal);
  EXPECT_EQ(sources.event_ids, Lines{test_id('9', 1)});
  remove_instance(connection(), cal, sources);
  EXPECT_EQ(events(),
            Lines{kDone + "search_removed source_kind=calendar_event source_id=" + cal + " count=0"});
}

TEST_F(CanvasUpkeep, ReadOnlyNotebooksAndMissingInstances) {
  column(test_id('e', 1), D, "name", "Name", 0);
  row(R1, D, 0, R"({"name":"Lisbon"})");
  release();
  index_dataset(connection(), T);
  const std::string before = cli("SELECT * FROM search_index ORDER BY 1;");
  captured.clear();
  const NotebookConnection ro = read_only();
  index_dataset(ro, T);
  index_dataset_cells(ro, T, R1, "name", json::parse(R"("x")").value());
  remove_dataset_row(ro, T, R1);
  index_dataset_column(ro, T, "name", "N");
  remove_dataset_column(ro, T, "name");
  index_picture_caption(ro, P, "pic", R"({"caption":"c"})");
  index_rich_text(ro, P, "doc", "{}");
  remove_instance(ro, T, InstanceIndexSources{{"ev"}, D});
  EXPECT_EQ(
      events(),
      (Lines{
          kFailed + "source_kind=dataset_cell source_id=" + D + " reason=index_write_failed",
          kFailed + "source_kind=dataset_cell source_id=" + D + "#" + R1 + "#name reason=index_write_failed",
          kFailed + "source_kind=dataset_cell source_id=" + R1 + " reason=index_write_failed",
          kFailed + "source_kind=dataset_column source_id=" + D + "#name reason=index_write_failed",
          kFailed + "source_kind=dataset_column source_id=name reason=index_write_failed",
          kFailed + "source_kind=picture_caption source_id=pic reason=index_write_failed",
          kFailed + "source_kind=canvas source_id=doc reason=index_write_failed",
          kFailed + "source_kind=calendar_event source_id=" + T + " reason=index_write_failed",
          kFailed + "source_kind=dataset_cell source_id=" + D + " reason=index_write_failed",
      }));
  EXPECT_EQ(cli("SELECT * FROM search_index ORDER BY 1;"), before);

  // Tables and calendars that are gone: nothing written, nothing recorded.
  captured.clear();
  index_dataset(connection(), "missing");
  index_dataset_cells(connection(), "missing", R1, "name", json::parse(R"("x")").value());
  remove_dataset_column(connection(), "missing", "name");
  index_calendar_events(connection(), "missing");
  EXPECT_EQ(events(), Lines{});
  EXPECT_EQ(resolve_instance_scope(connection(), T), P);
  EXPECT_EQ(resolve_dataset_scope(connection(), T), (std::pair<std::string, std::string>{D, P}));
}

}  // namespace
}  // namespace quillstow::search_index
