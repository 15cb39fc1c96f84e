// Ranked queries with more members than are ranked (5,000), set against the sqlite3 shell: it runs
// the membership statement with its LIMIT 5000 (the ranked run's first step: the members it lists
// are the ones ranked), then ranks those keys with the bare ranked FTS5 statement (the field
// weight, the best row of each key, the first row read on equal scores), orders, pages and takes
// each snippet in SQL. Index rows are written out of key order, as edits leave them, so that the
// members a lone word keeps (the first met) differ from those an Or keeps (the smallest keys).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "backfill/search_db.hpp"
#include "search/membership_tree.hpp"
#include "search/query_engine.hpp"
#include "search/query_run.hpp"

namespace quillstow::search::query {
namespace {

using test::test_id;

constexpr int kCapPages = 7000;

struct CapCase {
  std::string name;
  QueryNode tree;
  std::string match;  // the ranking text, as a person would write it after MATCH
  std::uint32_t limit = 200;
  std::uint32_t offset = 0;
  bool past_cap = true;  // the membership holds more keys than are ranked
};

QueryNode cap_text(std::string word, bool prefix = false) { return leaf::Text{std::move(word), prefix}; }

// An SQL text literal.
std::string cap_literal(std::string_view v) {
  std::string out = "'";
  for (const char c : v) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// `sql` with each "?" replaced, in order, by its value written as SQL.
std::string cap_with_values(const std::string& sql, const std::vector<SqlValue>& values) {
  std::string out;
  std::size_t next = 0;
  for (const char c : sql) {
    if (c != '?') {
      out += c;
      continue;
    }
    const SqlValue& v = values.at(next++);
    if (const auto* s = std::get_if<std::string>(&v))
      out += cap_literal(*s);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      out += std::to_string(*n);
    else
      out += std::to_string(std::get<double>(v));
  }
  return out;
}

class RankedPastCap : public test::SearchDb {
 protected:
  void SetUp() override {
    SearchDb::SetUp();
    if (HasFatalFailure()) return;
    node(N, "notebook", std::nullopt, "Root");
    node(G, "group", N, "Section");
    // Pages named "Page 12 common alpha w12 a0 b2 x x" (beta instead of alpha on every seventh),
    // their ids in page order.
    exec("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
         std::to_string(kCapPages) +
         ") INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
         "SELECT printf('e0000000-0000-4000-8000-%012x', i), 'page', '" +
         G +
         "', printf('Page %d common %s w%d a%d b%d%s', i, CASE WHEN i % 7 = 0 THEN 'beta' ELSE 'alpha' END, "
         "i % 50, i % 3, i % 5, substr(' x x x', 1, 2 * (i % 4))), printf('%08d', i), 1000, 1000 FROM c");
    // A table on the first page, and a hidden one whose rows never count.
    instance(T, first_page(), "spreadsheet");
    dataset(D, T);
    instance(HT, first_page(), "spreadsheet", R"({"hidden":1})");
    dataset(HD, HT);
    for (unsigned r = 0; r < 40; ++r) {
      row(test_id('7', r), D, static_cast<int>(r), "{}");
      row(test_id('8', r), HD, static_cast<int>(r), "{}");
    }
    // The tag "Common" on every 23rd page.
    exec("INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES ('" + TAG +
         "', 'Common', 'common', 1000, 1000)");
    exec(
        "INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) SELECT 'f' || substr(id, 2), "
        "'" +
        TAG +
        "', 'node', id, 1000 FROM nodes WHERE kind = 'page' AND CAST(substr(name, 6) AS INTEGER) % 23 = 0");
    // The tag "Marked", and "Flagged" whose alias is "marked" too: between them they mark three
    // rows of each table, the page 7 (which the word w7 finds too) and the page 1 (by both).
    exec("INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES ('" + MARKED +
         "', 'Marked', 'marked', 1000, 1000), ('" + FLAGGED + "', 'Flagged', 'flagged', 1000, 1000)");
    exec("INSERT INTO tag_aliases(id, alias_name, alias_folded, tag_id, created_at) VALUES ('" +
         test_id('d', 4) + "', 'marked', 'marked', '" + FLAGGED + "', 1000)");
    unsigned marks = 0;
    auto mark = [&](const std::string& tag, const std::string& kind, const std::string& id) {
      exec("INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) VALUES ('" +
           test_id('9', marks++) + "', '" + tag + "', '" + kind + "', '" + id + "', 1000)");
    };
    for (unsigned r = 0; r < 3; ++r) {
      mark(MARKED, "dataset_row", test_id('7', r));
      mark(r == 0 ? FLAGGED : MARKED, "dataset_row", test_id('8', r));
    }
    mark(MARKED, "node", "e0000000-0000-4000-8000-000000000007");
    mark(MARKED, "node", "e0000000-0000-4000-8000-000000000001");
    mark(FLAGGED, "node", "e0000000-0000-4000-8000-000000000001");
    // Index rows: the hidden table's cells first (they must not take a member's place), then the
    // pages in a shuffled order, the visible table's cells and the tag rows last (rows of members
    // met after the ranked ones are all found).
    const std::string cell =
        "INSERT INTO search_index(source_kind, source_id, scope, field, text) SELECT 'dataset_cell', "
        "d.id || '#' || r.id || '#c0', '" +
        first_page() + "', 'cell', 'common cell ' || r.seq FROM dataset_rows r JOIN datasets d ON d.id = ";
    exec(cell + "r.dataset_id WHERE d.id = '" + HD + "'");
    exec("INSERT INTO search_index(source_kind, source_id, scope, field, text) SELECT 'node', id, '" + N +
         "', 'name', name FROM nodes WHERE kind = 'page' ORDER BY (CAST(substr(name, 6) AS INTEGER) * 7919) "
         "% " +
         std::to_string(kCapPages));
    exec(cell + "r.dataset_id WHERE d.id = '" + D + "'");
    exec(
        "INSERT INTO search_index(source_kind, source_id, scope, field, text) SELECT 'tag', 'node:' || "
        "source_id, '" +
        N + "', 'tag', 'Common' FROM item_tags WHERE tag_id = '" + TAG + "' ORDER BY source_id DESC");
  }

  std::string first_page() const { return "e0000000-0000-4000-8000-000000000000"; }

  // What the shell answers: one line per hit, "key|score|field|snippet", the unranked with empty
  // score, field and snippet.
  std::string judged(const CapCase& c) {
    auto membership = leaf_sql(db(), c.tree);
    EXPECT_TRUE(membership.has_value());
    if (!membership) return "";
    std::vector<SqlValue> values = membership->params;
    values.emplace_back(std::int64_t{max_ranked_members});
    const std::string members = cap_with_values(ranked_members_sql(*membership), values);
    const std::string match = cap_literal(c.match);
    const std::string sql =
        "CREATE TEMP TABLE members(ikey TEXT PRIMARY KEY);\n"
        "INSERT INTO temp.members(ikey) " +
        members +
        ";\n"
        "CREATE TEMP TABLE best(ikey TEXT PRIMARY KEY, score REAL, field TEXT, rid INTEGER);\n"
        "INSERT INTO temp.best WITH r AS (SELECT search_index_fts.rowid AS rid, bm25(search_index_fts) * "
        "CASE s.field WHEN 'name' "
        "THEN 2.5 WHEN 'title' THEN 2.5 WHEN 'tag' THEN 2.0 WHEN 'caption' THEN 1.5 ELSE 1.0 END AS score, "
        "s.field AS field, CASE s.source_kind WHEN 'node' THEN 'node:' || s.source_id WHEN 'tag' THEN "
        "s.source_id WHEN 'dataset_cell' THEN 'dataset_row:' || substr(s.source_id, 38, 36) END AS ikey "
        "FROM search_index_fts JOIN search_index s ON s.id = search_index_fts.rowid "
        "WHERE search_index_fts MATCH " +
        match +
        ") SELECT ikey, score, field, rid FROM (SELECT *, row_number() OVER (PARTITION BY ikey ORDER BY "
        "score, rid) AS n FROM r) WHERE n = 1 AND ikey IS NOT NULL;\n"
        "SELECT m.ikey, CASE WHEN b.score IS NULL THEN '' ELSE printf('%.15e', b.score) END, b.field, "
        "(SELECT snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM search_index_fts WHERE "
        "search_index_fts.rowid = b.rid AND search_index_fts MATCH " +
        match +
        ") FROM temp.members m LEFT JOIN temp.best b ON b.ikey = m.ikey "
        "ORDER BY b.score IS NULL, b.score, m.ikey LIMIT " +
        std::to_string(c.limit) + " OFFSET " + std::to_string(c.offset) + ";\n";
    return cli(sql);
  }

  // How many keys the membership lists without the cut.
  std::int64_t member_count(const QueryNode& tree) {
    auto membership = leaf_sql(db(), tree);
    EXPECT_TRUE(membership.has_value());
    if (!membership) return 0;
    std::vector<SqlValue> values = membership->params;
    values.emplace_back(std::int64_t{-1});
    return std::stoll(
        cli("SELECT count(*) FROM (" + cap_with_values(ranked_members_sql(*membership), values) + ");"));
  }

  std::string ours(const CapCase& c) {
    auto hits = run_query(db(), c.tree, c.limit, c.offset);
    EXPECT_TRUE(hits.has_value());
    if (!hits) return "";
    std::string out;
    for (const Hit& h : *hits) {
      char score[40] = "";
      if (h.score) std::snprintf(score, sizeof score, "%.15e", *h.score);
      out += h.item_kind + ":" + h.item_id + "|" + score + "|" + h.matched_field.value_or("") + "|" +
             h.snippet.value_or("") + "\n";
    }
    return out;
  }

  const std::string N = test_id('a', 1), G = test_id('a', 2), T = test_id('b', 1), HT = test_id('b', 2),
                    D = test_id('c', 1), HD = test_id('c', 2), TAG = test_id('d', 1),
                    MARKED = test_id('d', 2), FLAGGED = test_id('d', 3);
};

// Scores as the shell prints them and as we print them may differ in the last digit.
void expect_same_capped_page(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string wl, gl;
  int line = 0;
  while (true) {
    const bool more_w = static_cast<bool>(std::getline(a, wl)),
               more_g = static_cast<bool>(std::getline(b, gl));
    ASSERT_EQ(more_w, more_g) << "line " << line
                              << (more_w ? ": judge has more: " + wl : ": ours has more: " + gl);
    if (!more_w) break;
    ++line;
    auto split = [](const std::string& l) {
      std::vector<std::string> parts;
      std::size_t at = 0;
      for (int i = 0; i < 3; ++i) {
        const std::size_t bar = l.find('|', at);
        parts.push_back(l.substr(at, bar - at));
        at = bar == std::string::npos ? l.size() : bar + 1;
      }
      parts.push_back(l.substr(at));
      return parts;
    };
    const auto w = split(wl), g = split(gl);
    EXPECT_EQ(w[0], g[0]) << "line " << line;
    EXPECT_EQ(w[1].empty(), g[1].empty()) << "line " << line;
    if (!w[1].empty() && !g[1].empty()) {
      EXPECT_NEAR(std::stod(w[1]), std::stod(g[1]), 1e-12) << "line " << line;
    }
    EXPECT_EQ(w[2], g[2]) << "line " << line;
    EXPECT_EQ(w[3], g[3]) << "line " << line;
  }
}

TEST_F(RankedPastCap, PagesEqualTheShellsRankingOfTheMembersTheStatementKeeps) {
  const std::vector<CapCase> cases = {
      {"a word of every page, first met kept", cap_text("common"), "\"common\""},
      {"a word of every page, the last ranked page", cap_text("common"), "\"common\"", 200, 4900},
      {"a phrase of six pages in seven", leaf::Phrase{{"common", "alpha"}}, "\"common alpha\""},
      {"a prefix", cap_text("comm", true), "\"comm\" *"},
      {"an or of two words, smallest kept", QueryNode::make(QueryOp::Or, cap_text("alpha"), cap_text("w7")),
       "\"alpha\" OR \"w7\""},
      {"an or of two words, a later page", QueryNode::make(QueryOp::Or, cap_text("alpha"), cap_text("w7")),
       "\"alpha\" OR \"w7\"", 200, 3000},
      {"the plain mode's tag or word", QueryNode::make(QueryOp::Or, leaf::Tag{"common"}, cap_text("common")),
       "\"common\""},
      {"and of a word and a kind", QueryNode::make(QueryOp::And, cap_text("alpha"), leaf::Kind{"page"}),
       "\"alpha\""},
      {"a word of a thousand pages", cap_text("beta"), "\"beta\"", 200, 0, false},
      {"a word of 140 pages", cap_text("w7"), "\"w7\"", 200, 0, false},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t members = member_count(c.tree);
    EXPECT_EQ(members > max_ranked_members, c.past_cap) << members << " members";
    const std::string want = judged(c);
    ASSERT_FALSE(want.empty());
    expect_same_capped_page(want, ours(c));
  }
}

// The plain mode's tag or word reads the tag's items apart from the words' rows: an item two tags
// (one by its alias) give, or the word gives too, is listed once, and the rows of a hidden table
// the tag marks are never listed, as the membership statement keeps them.
TEST_F(RankedPastCap, TaggedItemsJoinTheWordsMembersOnceAndWithoutHiddenRows) {
  const std::vector<CapCase> cases = {
      {"a tag, its alias's tag and a word", QueryNode::make(QueryOp::Or, leaf::Tag{"marked"}, cap_text("w7")),
       "\"w7\"", 200, 0, false},
      {"the same, the page of the tag's items",
       QueryNode::make(QueryOp::Or, leaf::Tag{"marked"}, cap_text("w7")), "\"w7\"", 10, 138, false},
      {"the word first", QueryNode::make(QueryOp::Or, cap_text("w7"), leaf::Tag{"marked"}), "\"w7\"", 200, 0,
       false},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t members = member_count(c.tree);
    EXPECT_EQ(members, 140 + 4) << "the word's 140 pages, three table rows and the page 1";
    const std::string want = judged(c);
    ASSERT_FALSE(want.empty());
    expect_same_capped_page(want, ours(c));
  }
}

}  // namespace
}  // namespace quillstow::search::query
