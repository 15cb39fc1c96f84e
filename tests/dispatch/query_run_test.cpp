#include "search/query_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "notebook_db.hpp"
#include "query_builders.hpp"
#include "search/glob.hpp"
#include "search/membership_tree.hpp"
#include "search/query_engine.hpp"
#include "search/query_hits.hpp"

namespace quillstow::search {
namespace {

namespace fs = std::filesystem;
using query::Hit;
using query::HitCell;

// The fixture's ids (tests/dispatch/query/fixture.sql).
const std::string NB1 = "nb000000-0000-4000-8000-000000000001";
const std::string NB2 = "nb000000-0000-4000-8000-000000000002";
const std::string G1 = "gr000000-0000-4000-8000-000000000001";
const std::string P1 = "pg000000-0000-4000-8000-000000000001";
const std::string P2 = "pg000000-0000-4000-8000-000000000002";
const std::string P3 = "pg000000-0000-4000-8000-000000000003";
const std::string C1 = "ca000000-0000-4000-8000-000000000001";
const std::string C2 = "ca000000-0000-4000-8000-000000000002";
const std::string C3 = "ca000000-0000-4000-8000-000000000003";
const std::string I1 = "in000000-0000-4000-8000-000000000001";
const std::string I2 = "in000000-0000-4000-8000-000000000002";
const std::string K1 = "in000000-0000-4000-8000-000000000003";
const std::string D1 = "ds000000-0000-4000-8000-000000000001";
const std::string R2 = "rw000000-0000-4000-8000-000000000002";
const std::string R3 = "rw000000-0000-4000-8000-000000000003";

using test::query_builders::And;
using test::query_builders::Glob;
using test::query_builders::Not;
using test::query_builders::Or;
using test::query_builders::Text;

// A ranked tree and its ranking text.
struct RankCase {
  QueryNode tree;
  std::string match;
};

class QueryRun : public test::NotebookDb {
 protected:
  // The pages of `c.tree` at offsets 0, 200 and 4,800, judged by the ranking written wholly in
  // SQL over the members the membership statement lists: keys, scores, fields, snippets and cells.
  void expect_pages_as_sql(const RankCase& c);

  // Migrating a database is slow under the sanitizers: the fixture is made once with the sqlite3
  // shell and each test starts from a copy of it.
  static const fs::path& fixture_db() {
    static test::TempDir dir;
    static const fs::path made = [] {
      const fs::path p = dir / "fixture.db";
      {
        auto c = db::open_connection(p.string());
        EXPECT_TRUE(c && migrations::migrate_to_latest(*c));
      }
      auto r = test::run("sqlite3 -batch " + test::shell_quote(p.string()),
                         test::read_file(test::source_dir() / "tests/dispatch/query/fixture.sql"));
      EXPECT_EQ(r.exit_code, 0) << r.out;
      return p;
    }();
    return made;
  }
  void SetUp() override {
    fs::copy_file(fixture_db(), path());
    NotebookDb::SetUp();
  }

  std::expected<std::vector<Hit>, MembershipError> run(const QueryNode& tree, std::uint32_t limit = 200,
                                                       std::uint32_t offset = 0) {
    return search::query::run_query(db(), tree, std::min(limit, query::max_page_size), offset);
  }
};

// What the fixture shows (the independent executor, tests/dispatch/query/judge.py, is set against
// the whole command in tests/dispatch/search_judge_test.cpp).
TEST_F(QueryRun, TheFixtureShowsWhatTheCasesAreFor) {
  auto hits = run(Text("alpha"));
  ASSERT_TRUE(hits);
  std::map<std::string, Hit> by_key;
  for (const Hit& h : *hits) by_key[h.item_kind + ":" + h.item_id] = h;
  // A name counts 2.5 times its bm25 value, a body once.
  ASSERT_TRUE(by_key.contains("node:" + P1) && by_key.contains("canvas:" + C3));
  EXPECT_EQ(by_key["node:" + P1].matched_field, "name");
  EXPECT_EQ(by_key["node:" + P1].snippet, "[alpha]");
  EXPECT_EQ(by_key["canvas:" + C3].snippet, "[alpha] obsolete notes");
  EXPECT_LT(*by_key["node:" + P1].score, *by_key["canvas:" + C3].score);
  // Group, page and root hits.
  EXPECT_EQ(by_key["node:" + G1].page_id, std::nullopt);
  EXPECT_EQ(by_key["node:" + G1].notebook_id, NB1);
  EXPECT_EQ(by_key["node:" + P1].page_id, P1);
  EXPECT_EQ(by_key["node:" + NB2].notebook_id, NB2);
  EXPECT_EQ(by_key["node:" + NB2].page_id, std::nullopt);
  // Cells: position + 1 and the place by (seq, id); a deleted column gives "" and 0.
  EXPECT_EQ(by_key["dataset_row:" + R2].cell, (HitCell{D1, R2, "c2", "Alpha notes", 2, 2}));
  EXPECT_EQ(by_key["dataset_row:" + R3].cell, (HitCell{D1, R3, "c9", "", 0, 3}));
  // Hidden tables keep their table key but lose their rows; a gone event is no item.
  EXPECT_TRUE(by_key.contains("dataset:ds000000-0000-4000-8000-000000000002"));
  EXPECT_TRUE(by_key.contains("dataset:ds000000-0000-4000-8000-000000000003"));
  EXPECT_FALSE(by_key.contains("dataset_row:rw000000-0000-4000-8000-000000000004"));
  EXPECT_FALSE(by_key.contains("dataset_row:rw000000-0000-4000-8000-000000000005"));
  EXPECT_TRUE(by_key.contains("instance:" + K1));
  // The note's metadata text finds it as its canvas.
  EXPECT_TRUE(by_key.contains("canvas:" + C1));
  EXPECT_FALSE(by_key.contains("instance:" + C1));

  auto beta = run(Text("beta"));
  ASSERT_TRUE(beta);
  ASSERT_EQ(beta->size(), 2u);
  EXPECT_EQ((*beta)[0].item_kind, "canvas");
  EXPECT_EQ((*beta)[1].item_kind, "node");
  EXPECT_EQ((*beta)[0].score, (*beta)[1].score);

  auto note = run(And(Text("alpha"), leaf::Tag{"work"}));
  ASSERT_TRUE(note);
  ASSERT_EQ(note->size(), 1u);
  EXPECT_EQ((*note)[0].item_kind + ":" + (*note)[0].item_id, "canvas:" + C3);
  // A picture tagged work keeps its instance key.
  auto work = run(leaf::Tag{"work"});
  ASSERT_TRUE(work);
  std::vector<std::string> keys;
  for (const Hit& h : *work) keys.push_back(h.item_kind + ":" + h.item_id);
  EXPECT_EQ(keys, (std::vector<std::string>{"canvas:" + C3, "instance:" + I2, "node:" + P2}));
}

TEST_F(QueryRun, RowsMapToTheirItemKeys) {
  struct Case {
    std::string kind, id;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"node", P1, "node:" + P1},
      {"canvas", C1, "canvas:" + C1},
      {"picture_caption", I1, "instance:" + I1},
      {"calendar_event", "ev000000-0000-4000-8000-000000000001", "instance:" + K1},
      {"calendar_event", "ev000000-0000-4000-8000-000000000009", std::nullopt},
      {"dataset_column", D1 + "#c1", "dataset:" + D1},
      {"dataset_column", D1, std::nullopt},
      {"dataset_cell", D1 + "#" + R2 + "#c2", "dataset_row:" + R2},
      {"dataset_cell", D1 + "#" + R2 + "#c#2", "dataset_row:" + R2},
      {"dataset_cell", D1 + "#" + R2, std::nullopt},
      {"tag", "node:" + P2, "node:" + P2},
      {"tag", "instance:" + I2, "instance:" + I2},
      {"tag", "instance:" + C3, "canvas:" + C3},
      {"tag", "instance:no-such-instance", "instance:no-such-instance"},
      {"meta", "instance:" + C1 + "#mood", "canvas:" + C1},
      {"meta", "instance:" + I1 + "#camera#model", "instance:" + I1},
      {"meta", "node:" + P1, "node:" + P1},
      {"legacy", "whatever", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.id);
    auto key = query::ikey_of_row(db(), c.kind, c.id);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, c.key);
  }
}

TEST(QueryUnits, KeysAndCellSourcesSplit) {
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(query::split_ikey("node:a:b"), (P{"node", "a:b"}));
  EXPECT_EQ(query::split_ikey(":x"), (P{"", "x"}));
  EXPECT_EQ(query::split_ikey("nocolon"), std::nullopt);

  EXPECT_EQ(query::split_cell_source("dataset_cell", "d#r#c#d"), (HitCell{"d", "r", "c#d", "", 0, 0}));
  for (const char* id : {"d#r", "d##c", "#r#c", "d#r#", "d"})
    EXPECT_EQ(query::split_cell_source("dataset_cell", id), std::nullopt) << id;
  EXPECT_EQ(query::split_cell_source("dataset_column", "d#r#c"), std::nullopt);

  const QueryNode tree = Or(Not(Glob("a*"), And(Glob("b", "name"), Text("x"))), Glob("c"));
  EXPECT_EQ(query::collect_glob_leaves(tree),
            (std::vector<query::GlobLeaf>{{"a*", std::nullopt}, {"b", "name"}, {"c", std::nullopt}}));
  EXPECT_EQ(query::field_weight("title"), 2.5);
  EXPECT_EQ(query::field_weight("alt"), 1.0);
}

TEST_F(QueryRun, CellsOfHugePositionsAndGoneRowsCountZero) {
  exec("UPDATE dataset_columns SET position = 4294967295 WHERE col_key = 'c2' AND dataset_id = '" + D1 + "'");
  HitCell cell{D1, R2, "c2"};
  ASSERT_TRUE(query::locate_cell(db(), cell));
  EXPECT_EQ(cell, (HitCell{D1, R2, "c2", "Alpha notes", 0, 2}));
  exec("UPDATE dataset_columns SET position = 4294967294 WHERE col_key = 'c2' AND dataset_id = '" + D1 + "'");
  HitCell gone{D1, "rw-gone", "c2"};
  ASSERT_TRUE(query::locate_cell(db(), gone));
  EXPECT_EQ(gone, (HitCell{D1, "rw-gone", "c2", "Alpha notes", 4294967295u, 0}));
}

// Two rows of one item with the same weighted score: the first read stays.
TEST_F(QueryRun, RankingKeepsTheFirstOfEqualRows) {
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES "
      "('canvas', 'ca000000-0000-4000-8000-000000000088', '" +
      P1 +
      "', 'body', 'zeta'),"
      "('canvas', 'ca000000-0000-4000-8000-000000000088', '" +
      P1 + "', 'other', 'zeta')");
  auto ranks = query::rank_fts_hits(db(), "\"zeta\"");
  ASSERT_TRUE(ranks);
  ASSERT_EQ(ranks->size(), 1u);
  EXPECT_EQ(ranks->begin()->second.field, "body");
}

// The ranked page is the one that ranking every matching row in memory gives (the member keys,
// `rank_fts_hits`, then score and key order), for rows that tie within an item and for ids the
// key mapping treats specially: a table column or cell without enough "#", metadata without
// "#", tags and metadata of a note.
TEST_F(QueryRun, RankedPagesAgreeWithRankingEveryRowInMemory) {
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES "
      "('dataset_cell', '" +
      D1 + "#" + R2 + "#c1', '" + P1 +
      "', 'cell', 'zeta'),"
      "('dataset_cell', '" +
      D1 + "#" + R2 + "#c3', '" + P1 +
      "', 'cell', 'zeta'),"
      "('dataset_cell', '" +
      D1 + "#" + R3 + "', '" + P1 +
      "', 'cell', 'zeta'),"
      "('dataset_column', '" +
      D1 + "', '" + P1 +
      "', 'name', 'zeta'),"
      "('meta', 'node:" +
      P2 + "', '" + P2 +
      "', 'meta', 'zeta zeta'),"
      "('meta', 'instance:" +
      C3 + "#mood', '" + P2 +
      "', 'meta', 'zeta'),"
      "('tag', 'instance:" +
      C2 + "', '" + P2 +
      "', 'tag', 'zeta'),"
      "('tag', 'instance:" +
      I1 + "', '" + P1 +
      "', 'tag', 'zeta'),"
      "('canvas', '" +
      C2 + "', '" + P2 +
      "', 'caption', 'zeta alpha'),"
      "('canvas', '" +
      C2 + "', '" + P2 + "', 'alt', 'zeta alpha')");
  struct Case {
    QueryNode tree;
    std::string match;
  };
  const Case cases[] = {
      {Text("zeta"), "\"zeta\""},
      {Text("alpha"), "\"alpha\""},
      {Or(Text("zeta"), leaf::Kind{"picture"}), "\"zeta\""},
      {Or(Text("zeta"), Text("alpha")), "\"zeta\" OR \"alpha\""},
      {And(Text("zeta"), leaf::Tag{"work"}), "\"zeta\""},
  };
  for (const Case& c : cases) {
    auto membership = search::query::leaf_sql(db(), c.tree);
    ASSERT_TRUE(membership);
    auto stmt = db().prepare(query::ranked_members_sql(*membership));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(bind_params(*stmt, membership->params));
    ASSERT_TRUE(stmt->bind(static_cast<int>(membership->params.size()) + 1, query::max_ranked_members));
    auto ranks = query::rank_fts_hits(db(), c.match);
    ASSERT_TRUE(ranks);
    std::vector<std::pair<std::string, const query::RankedRow*>> expected;
    while (*stmt->step()) {
      std::string key = stmt->column<std::string>(0);
      const auto it = ranks->find(key);
      expected.emplace_back(std::move(key), it == ranks->end() ? nullptr : &it->second);
    }
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      if ((a.second != nullptr) != (b.second != nullptr)) return a.second != nullptr;
      if (a.second && a.second->score != b.second->score) return a.second->score < b.second->score;
      return a.first < b.first;
    });
    for (std::uint32_t offset : {0u, 2u}) {
      auto hits = run(c.tree, 200, offset);
      ASSERT_TRUE(hits);
      // A key without ":" (metadata without "#" maps to the empty key) takes its place but
      // gives no hit.
      std::vector<std::pair<std::string, const query::RankedRow*>> page;
      for (std::size_t i = offset; i < std::min<std::size_t>(expected.size(), offset + 200); ++i)
        if (expected[i].first.find(':') != std::string::npos) page.push_back(expected[i]);
      ASSERT_EQ(hits->size(), page.size()) << c.match;
      for (std::size_t i = 0; i < hits->size(); ++i) {
        const auto& [key, row] = page[i];
        const Hit& h = (*hits)[i];
        EXPECT_EQ(h.item_kind + ":" + h.item_id, key) << c.match << " #" << i;
        EXPECT_EQ(h.score, row ? std::optional<double>(row->score) : std::nullopt) << key;
        EXPECT_EQ(h.matched_field, row ? std::optional<std::string>(row->field) : std::nullopt) << key;
        std::optional<std::string> snippet;
        if (row) {
          auto text = query::snippet(db(), row->rowid, c.match);
          ASSERT_TRUE(text);
          snippet = *text;
        }
        EXPECT_EQ(h.snippet, snippet) << key;
        EXPECT_EQ(h.cell.has_value(), row && query::split_cell_source(row->source_kind, row->source_id))
            << key;
        if (h.cell && row) {
          EXPECT_EQ(h.cell->column, query::split_cell_source(row->source_kind, row->source_id)->column);
        }
      }
    }
  }
}

// A stored item key as an SQL expression K: a tagged or described rich-text note is the item
// `canvas:<id>`, as `ikey_of_row` maps it.
std::string note_key_sql(std::string_view k) {
  std::string out = "CASE WHEN substr(";
  out += k;
  out += ", 1, 9) = 'instance:' AND EXISTS (SELECT 1 FROM canvas_instances ci WHERE ci.id = substr(";
  out += k;
  out += ", 10) AND ci.kind = 'rich_text') THEN 'canvas:' || substr(";
  out += k;
  out += ", 10) ELSE ";
  out += k;
  out += " END";
  return out;
}

// `ikey_of_row` of the index row `s`, written in SQL with the same cases: NULL where it gives no
// key (a calendar event whose event row is gone, a table id with too few "#", any other kind).
const std::string& row_key_sql() {
  static const std::string sql = [] {
    const std::string rest = "substr(s.source_id, instr(s.source_id, '#') + 1)";
    std::string e =
        "CASE s.source_kind"
        " WHEN 'node' THEN 'node:' || s.source_id"
        " WHEN 'canvas' THEN 'canvas:' || s.source_id"
        " WHEN 'picture_caption' THEN 'instance:' || s.source_id"
        " WHEN 'calendar_event' THEN 'instance:' || (SELECT ce.instance_id FROM calendar_events ce WHERE "
        "ce.id = "
        "s.source_id)"
        " WHEN 'dataset_column' THEN CASE WHEN instr(s.source_id, '#') > 0 THEN 'dataset:' || "
        "substr(s.source_id, 1, "
        "instr(s.source_id, '#') - 1) END"
        " WHEN 'dataset_cell' THEN CASE WHEN instr(";
    e += rest + ", '#') > 0 THEN 'dataset_row:' || substr(" + rest + ", 1, instr(" + rest + ", '#') - 1) END";
    e += " WHEN 'tag' THEN " + note_key_sql("s.source_id");
    e += " WHEN 'meta' THEN " +
         note_key_sql(
             "(CASE WHEN instr(s.source_id, '#') > 0 THEN substr(s.source_id, 1, instr(s.source_id, '#') - "
             "1) ELSE s.source_id END)");
    e += " END";
    return e;
  }();
  return sql;
}

// The ranking written wholly in SQL, as the ranked path ran it before `qs_ranked_member`: every
// full-text row that matches the ranking text (?1) and belongs to one of the listed member keys (?2,
// a JSON array of texts), in the order the full-text table returns them, as key, weighted score,
// row id, field, source kind and source id. It judges `member_rows_sql` row for row.
const std::string& ranked_rows_sql() {
  static const std::string sql = [] {
    const std::string& key = row_key_sql();
    std::string out = "SELECT ";
    out += key;
    out +=
        ", bm25(search_index_fts) * CASE s.field WHEN 'name' THEN 2.5 WHEN 'title' THEN 2.5 WHEN 'tag' THEN "
        "2.0 "
        "WHEN 'caption' THEN 1.5 ELSE 1.0 END, search_index_fts.rowid, s.field, s.source_kind, s.source_id "
        "FROM search_index_fts CROSS JOIN search_index s ON s.id = search_index_fts.rowid "
        "WHERE search_index_fts MATCH ?1 AND (";
    out += key;
    out += ") IN (SELECT value FROM json_each(?2))";
    return out;
  }();
  return sql;
}

void QueryRun::expect_pages_as_sql(const RankCase& c) {
  auto text_of = [](const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : std::string("-"); };
  auto score_of = [](std::optional<double> d) {
    char buf[64];
    if (!d) return std::string("-");
    std::snprintf(buf, sizeof buf, "%a", *d);
    return std::string(buf);
  };
  {
    SCOPED_TRACE(c.match);
    auto membership = search::query::leaf_sql(db(), c.tree);
    ASSERT_TRUE(membership);
    auto members = db().prepare(query::ranked_members_sql(*membership));
    ASSERT_TRUE(members);
    ASSERT_TRUE(bind_params(*members, membership->params));
    ASSERT_TRUE(members->bind(static_cast<int>(membership->params.size()) + 1, query::max_ranked_members));
    std::vector<std::pair<std::string, std::optional<query::RankedRow>>> expected;
    std::map<std::string, std::size_t> place;
    std::string listed = "[";
    while (*members->step()) {
      std::string key = members->column<std::string>(0);
      listed += (listed.size() > 1 ? ",\"" : "\"") + key + "\"";
      place[key] = expected.size();
      expected.emplace_back(std::move(key), std::nullopt);
    }
    listed += "]";
    auto rows = db().prepare(ranked_rows_sql());
    ASSERT_TRUE(rows);
    ASSERT_TRUE(rows->bind_all(c.match, listed));
    std::size_t matched = 0;
    for (;;) {
      auto step = rows->step();
      ASSERT_TRUE(step);
      if (!*step) break;
      ++matched;
      auto& [key, best] = expected[place.at(rows->column<std::string>(0))];
      const double score = rows->column<double>(1);
      if (best && !(score < best->score)) continue;
      best = query::RankedRow{rows->column<std::string>(3), rows->column<std::string>(4),
                              rows->column<std::string>(5), score, rows->column<std::int64_t>(2)};
    }
    EXPECT_GT(matched, 0u);
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      if (a.second.has_value() != b.second.has_value()) return a.second.has_value();
      if (a.second && a.second->score != b.second->score) return a.second->score < b.second->score;
      return a.first < b.first;
    });
    for (std::uint32_t offset : {0u, 200u, 4800u}) {
      std::string want, got;
      for (std::size_t i = offset; i < std::min<std::size_t>(expected.size(), offset + 200); ++i) {
        const auto& [key, row] = expected[i];
        if (key.find(':') == std::string::npos) continue;  // takes its place, gives no hit
        std::optional<std::string> snippet;
        if (row) snippet = *query::snippet(db(), row->rowid, c.match);
        auto cell = row ? query::split_cell_source(row->source_kind, row->source_id) : std::nullopt;
        want += key + " " + score_of(row ? std::optional(row->score) : std::nullopt) + " " +
                text_of(row ? std::optional(row->field) : std::nullopt) + " " + text_of(snippet) + " " +
                (cell ? cell->row_id + "/" + cell->column : "-") + "\n";
      }
      auto hits = run(c.tree, 200, offset);
      ASSERT_TRUE(hits);
      for (const Hit& h : *hits)
        got += h.item_kind + ":" + h.item_id + " " + score_of(h.score) + " " + text_of(h.matched_field) +
               " " + text_of(h.snippet) + " " + (h.cell ? h.cell->row_id + "/" + h.cell->column : "-") + "\n";
      EXPECT_EQ(got, want) << "offset " << offset;
    }
  }
}

// The ranked path maps each matching row to its member outside SQL; the ranking written wholly in
// SQL (`ranked_rows_sql`) is the judge. Over 100,000 matching rows of every kind (stale table
// cells under a table id that is not their row's, cells of gone rows, too few "#", gone events,
// tags and metadata of notes and of other items, unknown kinds, rows tying within an item), the
// pages must be the same bytes: keys, scores, fields, snippets and cells.
TEST_F(QueryRun, MemberRowsRankAsTheSqlMappingDoes) {
  const std::string R1 = "rw000000-0000-4000-8000-000000000001";
  exec(
      "INSERT OR IGNORE INTO search_index (source_kind, source_id, scope, field, text) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 160000), "
      "r(i, k) AS (SELECT i, i % 20 FROM c) "
      "SELECT CASE k WHEN 0 THEN 'node' WHEN 1 THEN 'node' WHEN 2 THEN 'canvas' WHEN 3 THEN "
      "'picture_caption' "
      "WHEN 4 THEN 'calendar_event' WHEN 5 THEN 'calendar_event' WHEN 6 THEN 'dataset_column' "
      "WHEN 7 THEN 'dataset_column' WHEN 8 THEN 'dataset_cell' WHEN 9 THEN 'dataset_cell' "
      "WHEN 10 THEN 'dataset_cell' WHEN 11 THEN 'dataset_cell' WHEN 12 THEN 'tag' WHEN 13 THEN 'tag' "
      "WHEN 14 THEN 'tag' WHEN 15 THEN 'meta' WHEN 16 THEN 'meta' WHEN 17 THEN 'meta' WHEN 18 THEN 'legacy' "
      "ELSE 'tag' END, "
      "CASE k WHEN 0 THEN printf('zz000000-0000-4000-8000-%012d', i) WHEN 1 THEN '" +
      P1 +
      "' "
      "WHEN 2 THEN '" +
      C3 + "' WHEN 3 THEN '" + I1 +
      "' "
      "WHEN 4 THEN 'ev000000-0000-4000-8000-000000000001' WHEN 5 THEN 'ev-gone-' || (i % 9) "
      "WHEN 6 THEN '" +
      D1 +
      "#c' || i WHEN 7 THEN 'dsx' || i "
      "WHEN 8 THEN '" +
      D1 + "#" + R2 +
      "#c' || i "
      "WHEN 9 THEN 'ds-stale-' || (i % 7) || '#" +
      R1 +
      "#c' || i "
      "WHEN 10 THEN 'ds-gone#rw-gone-' || (i % 50) || '#c' || i WHEN 11 THEN 'ds#' || i "
      "WHEN 12 THEN 'instance:" +
      C3 + "' WHEN 13 THEN 'instance:" + I2 + "' WHEN 14 THEN 'node:" + P2 +
      "' "
      "WHEN 15 THEN 'instance:" +
      C1 + "#k' || i WHEN 16 THEN 'node:" + P1 +
      "' "
      "WHEN 17 THEN 'instance:gone-' || (i % 40) || '#k' || i WHEN 18 THEN 'x' || i "
      "ELSE 'instance:no-such-' || (i % 30) END, "
      "'" +
      P1 +
      "', "
      "CASE (i / 20) % 7 WHEN 0 THEN 'name' WHEN 1 THEN 'title' WHEN 2 THEN 'tag' WHEN 3 THEN 'caption' "
      "WHEN 4 THEN 'body' ELSE 'f' || i END, "
      "'omega ' || substr('a b c d e f g h i j k l m n o p q r s t', 1, (i * 7) % 41) || "
      "CASE WHEN i % 3 = 0 THEN ' omega' ELSE '' END || CASE WHEN i % 11 = 0 THEN ' psi' ELSE '' END "
      "FROM r");
  ASSERT_GT(*db().query_value<std::int64_t>(
                "SELECT count(*) FROM search_index_fts WHERE search_index_fts MATCH 'omega'"),
            99000);
  // One row of a stale table cell whose row is still in its table under another table id.
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES ('dataset_cell', "
      "'ds-old#" +
      R2 + "#c1', '" + P1 + "', 'cell', 'omega omega omega omega omega')");

  const RankCase cases[] = {
      {Text("omega"), "\"omega\""},
      {Or(Text("psi"), Text("alpha")), "\"psi\" OR \"alpha\""},
      {And(Text("omega"), leaf::Tag{"work"}), "\"omega\""},
      {Or(Text("omega"), leaf::Kind{"picture"}), "\"omega\""},
      {Not(Text("omega"), leaf::Kind{"page"}), "\"omega\""},
  };
  for (const RankCase& c : cases) expect_pages_as_sql(c);
}

// A tree that only joins words and phrases by Or is ranked in one pass over its matching rows;
// its pages must be those of the membership statement and the ranking statement, over rows of
// every kind (gone events, a hidden table's cells, tags and metadata of a note and of a page,
// unknown kinds), up to exactly 5,000 members and one past them.
TEST_F(QueryRun, OnePassRanksAsTheMembershipStatementDoes) {
  const std::string hidden_row = "ds000000-0000-4000-8000-000000000002#rw000000-0000-4000-8000-000000000004";
  exec(
      "INSERT OR IGNORE INTO search_index (source_kind, source_id, scope, field, text) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000), "
      "r(i, k) AS (SELECT i, i % 14 FROM c) "
      "SELECT CASE k WHEN 0 THEN 'node' WHEN 1 THEN 'node' WHEN 2 THEN 'node' WHEN 3 THEN 'canvas' "
      "WHEN 4 THEN 'picture_caption' WHEN 5 THEN 'calendar_event' WHEN 6 THEN 'calendar_event' "
      "WHEN 7 THEN 'dataset_column' WHEN 8 THEN 'dataset_cell' WHEN 9 THEN 'dataset_cell' WHEN 10 THEN 'tag' "
      "WHEN 11 THEN 'tag' WHEN 12 THEN 'meta' ELSE 'legacy' END, "
      "CASE k WHEN 0 THEN printf('zz000000-0000-4000-8000-%012d', i) WHEN 1 THEN printf("
      "'zz000000-0000-4000-8000-%012d', i) WHEN 2 THEN '" +
      P1 + "' WHEN 3 THEN '" + C3 + "' WHEN 4 THEN '" + I1 +
      "' WHEN 5 THEN 'ev000000-0000-4000-8000-000000000001' WHEN 6 THEN 'ev-gone-' || (i % 9) "
      "WHEN 7 THEN '" +
      D1 + "#c' || i WHEN 8 THEN '" + D1 + "#" + R2 + "#c' || i WHEN 9 THEN '" + hidden_row +
      "#c' || i WHEN 10 THEN 'instance:" + C3 + "' WHEN 11 THEN 'node:" + P2 +
      "' WHEN 12 THEN 'instance:" + C1 + "#k' || i ELSE 'x' || i END, '" + P1 +
      "', CASE (i / 14) % 6 WHEN 0 THEN 'name' WHEN 1 THEN 'title' WHEN 2 THEN 'tag' WHEN 3 THEN 'caption' "
      "WHEN 4 THEN 'body' ELSE 'f' || i END, "
      "CASE WHEN i % 3 = 0 THEN 'kappa lambda' ELSE 'lambda kappa' END || ' ' || "
      "substr('a b c d e f g h', 1, (i * 7) % 17) || CASE WHEN i % 5 = 0 THEN ' mu' ELSE '' END FROM r");
  const RankCase cases[] = {
      {Text("kappa"), "\"kappa\""},
      {Text("kap", true), "\"kap\" *"},
      {leaf::Phrase{{"kappa", "lambda"}}, "\"kappa lambda\""},
      {Or(Text("mu"), Text("alpha")), "\"mu\" OR \"alpha\""},
      {Or(leaf::Phrase{{"lambda", "kappa"}}, Or(Text("mu"), Text("beta"))),
       "\"lambda kappa\" OR \"mu\" OR \"beta\""},
  };
  for (const RankCase& c : cases) expect_pages_as_sql(c);
  // The plain mode's words: a tag or the text, each word's pair joined by Or.
  const RankCase plain[] = {
      {Or(leaf::Tag{"work"}, Text("kappa")), "\"kappa\""},
      {Or(leaf::Tag{"travel"}, leaf::Phrase{{"kappa", "lambda"}}), "\"kappa lambda\""},
      {Or(leaf::Tag{"no such tag"}, Text("mu")), "\"mu\""},
      {Or(Or(leaf::Tag{"work"}, Text("mu")), Or(leaf::Tag{"travel"}, Text("alpha"))), "\"mu\" OR \"alpha\""},
  };
  for (const RankCase& c : plain) expect_pages_as_sql(c);

  // Node rows up to exactly 5,000 members of "kappa", then one more.
  auto members = [&] {
    auto m = search::query::leaf_sql(db(), Text("kappa"));
    EXPECT_TRUE(m);
    auto stmt = db().prepare("SELECT count(*) FROM (" + query::ranked_members_sql(*m) + ")");
    EXPECT_TRUE(stmt && bind_params(*stmt, m->params));
    EXPECT_TRUE(stmt->bind(static_cast<int>(m->params.size()) + 1, std::int64_t{1000000}));
    EXPECT_TRUE(*stmt->step());
    return stmt->column<std::int64_t>(0);
  };
  const std::int64_t more = query::max_ranked_members - members();
  ASSERT_GT(more, 0);
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
      std::to_string(more) + ") SELECT 'node', printf('yy000000-0000-4000-8000-%012d', i), '" + NB1 +
      "', 'name', 'kappa ' || i FROM c");
  ASSERT_EQ(members(), query::max_ranked_members);
  expect_pages_as_sql(cases[0]);
  auto last = run(Text("kappa"), 200, 4999);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 1u);
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES ('node', "
      "'yy000000-0000-4000-8000-999999999999', '" +
      NB1 + "', 'name', 'kappa last')");
  ASSERT_EQ(members(), query::max_ranked_members + 1);
  expect_pages_as_sql(cases[0]);
  // With a tag's items as well, the members are cut where the membership statement cuts them.
  expect_pages_as_sql(plain[0]);
  expect_pages_as_sql(plain[1]);
}

// More members than the ranked path considers: exactly 5,000 are ranked and paged.
TEST_F(QueryRun, RankedPathConsidersFiveThousandMembers) {
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5100) "
      "SELECT 'node', printf('zz000000-0000-4000-8000-%012d', i), '" +
      NB1 + "', 'name', 'omega ' || i FROM c");
  auto last = run(Text("omega"), 200, 4999);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 1u);
  auto past = run(Text("omega"), 200, 5000);
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->empty());
  // The key-order path has no such cut.
  auto ordered = run(Not(leaf::Kind{"page"}, leaf::Kind{"notebook"}), 200, 0);
  ASSERT_TRUE(ordered);
}

// A plain word with more than twice as many members as are ranked: the one pass cuts its members
// back to the smallest keys as it reads, and still keeps those the membership statement keeps.
TEST_F(QueryRun, PlainWordOfManyMembersKeepsTheMembershipStatementsCut) {
  exec(
      "INSERT INTO search_index (source_kind, source_id, scope, field, text) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 12500) "
      "SELECT 'node', printf('zz%06d-0000-4000-8000-%012d', (i * 7919) % 12500, i), '" +
      NB1 +
      "', CASE WHEN i % 3 = 0 THEN 'title' ELSE 'name' END, 'sigma ' || substr('a b c d e', 1, i % 9) FROM "
      "c");
  expect_pages_as_sql({Or(leaf::Tag{"work"}, Text("sigma")), "\"sigma\""});
}

// Any failing statement abandons the query with SQLite's error; nothing partial comes back.
TEST_F(QueryRun, AFailingStatementFailsTheWholeQuery) {
  // Membership and ranking succeed; the cell lookup of a hit on the page fails.
  exec("ALTER TABLE dataset_columns RENAME TO dataset_columns_gone");
  auto ranked = run(Text("alpha"));
  ASSERT_FALSE(ranked);
  EXPECT_NE(std::get<sqlite::Error>(ranked.error()).message.find("dataset_columns"), std::string::npos);
  // The same lookup in the glob explanations.
  auto explained = run(Glob("*alpha*", "cell"));
  ASSERT_FALSE(explained);
  // Hits without cells are not touched by it.
  ASSERT_TRUE(run(Text("beta")));
  exec("DROP TABLE search_index_fts");
  auto gone = run(Or(leaf::Kind{"picture"}, Text("beta")));
  ASSERT_FALSE(gone);
  EXPECT_TRUE(std::holds_alternative<sqlite::Error>(gone.error()));
}

// The fixed statements come from the connection's cache: a second query leaves the same set of
// prepared statements behind, the ranking statement among them.
TEST_F(QueryRun, FixedStatementsArePreparedOnce) {
  auto prepared = [&] {
    std::multiset<std::string> out;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db().handle(), nullptr); s;
         s = sqlite3_next_stmt(db().handle(), s))
      out.insert(sqlite3_sql(s));
    return out;
  };
  const QueryNode tree = Or(Text("alpha"), Glob("rep?rt"));
  ASSERT_TRUE(run(tree));
  const auto first = prepared();
  ASSERT_TRUE(run(tree));
  EXPECT_EQ(prepared(), first);
  EXPECT_TRUE(
      std::any_of(first.begin(), first.end(), [](const std::string& s) { return s.find("bm25") != s.npos; }));
  EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                          [](const std::string& s) { return s.find("snippet(") != s.npos; }));
}

}  // namespace
}  // namespace quillstow::search
