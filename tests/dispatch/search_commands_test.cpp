#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "dispatch/hierarchy_dispatch.hpp"
#include "dispatch/search_dispatch.hpp"
#include "dispatch/search_dispatch_parse.hpp"
#include "dispatch/search_dispatch_query.hpp"
#include "dispatch_fixture.hpp"
#include "query_builders.hpp"

namespace quillstow::search_dispatch {
namespace {

using test::bundle_cli;
namespace fs = std::filesystem;
namespace leaf = search::leaf;
using search::QueryNode;
using search::QueryOp;
using Mode = command_dto::SearchMode;

using test::query_builders::And;
using test::query_builders::Or;
using test::query_builders::Text;

std::vector<std::string> keys_of(const command_dto::SearchQueryReply& r) {
  std::vector<std::string> out;
  for (const auto& h : r.hits) out.push_back(h.item_kind + ":" + h.item_id);
  return out;
}

// A note holding alpha and tagged work (as the page tags it: an instance), a picture tagged
// work, a page named alpha; run through the rebuild so the index rows are our writers' own.
constexpr const char* kNoteSql = R"(
INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES
  ('10000000-0000-4000-8000-000000000001', 'page', (SELECT id FROM nodes WHERE parent_id IS NULL), 'alpha', 'b0', 1, 1);
INSERT INTO blobs(hash, size_bytes, created_at, updated_at)
  VALUES ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1, 1, 1);
INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, schema_version, created_at, updated_at) VALUES
  ('20000000-0000-4000-8000-000000000001', '10000000-0000-4000-8000-000000000001', 'rich_text',
   'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('20000000-0000-4000-8000-000000000002', '10000000-0000-4000-8000-000000000001', 'picture',
   'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{"caption":"harbour"}', 1, 1, 1);
INSERT INTO rich_text_instances(instance_id, data, schema_version, created_at, updated_at) VALUES
  ('20000000-0000-4000-8000-000000000001',
   '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"the alpha plan"}]}]}', 1, 1, 1);
INSERT INTO tags(id, name, name_folded, created_at, updated_at) VALUES
  ('70000000-0000-4000-8000-000000000001', 'work', 'work', 1, 1);
INSERT INTO item_tags(id, tag_id, source_kind, source_id, created_at) VALUES
  ('80000000-0000-4000-8000-000000000001', '70000000-0000-4000-8000-000000000001', 'instance', '20000000-0000-4000-8000-000000000001', 1),
  ('80000000-0000-4000-8000-000000000002', '70000000-0000-4000-8000-000000000001', 'instance', '20000000-0000-4000-8000-000000000002', 1);
)";
const std::string kNote = "canvas:20000000-0000-4000-8000-000000000001";
const std::string kPicture = "instance:20000000-0000-4000-8000-000000000002";

class SearchCommands : public test::OpenNotebookTest {
 protected:
  fs::path open_with(std::string_view name, const std::string& sql) {
    const fs::path p = copy_notebook(name);
    bundle_cli(p, sql);
    auto r = open(p);
    EXPECT_TRUE(r) << r.error();
    auto rebuilt = rebuild_search_index(*handle);
    EXPECT_TRUE(rebuilt) << rebuilt.error();
    return p;
  }
  std::expected<command_dto::SearchQueryReply, std::string> search(QueryNode tree, std::uint32_t limit = 200,
                                                                   std::uint32_t offset = 0) {
    return search_query(*handle, command_dto::SearchQueryRequest{std::move(tree), limit, offset});
  }
  command_dto::ParseSearchQueryReply parse(std::string text, Mode mode) {
    auto r = parse_search_query(*handle, {std::move(text), mode});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : command_dto::ParseSearchQueryReply{};
  }
  command_dto::SearchCapabilities caps() {
    auto r = search_capabilities(*handle, {});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : command_dto::SearchCapabilities{};
  }
  std::string root_id() {
    return bundle_cli(open_root(), "SELECT id FROM nodes WHERE parent_id IS NULL;").substr(0, 36);
  }
};

// ---------------------------------------------------------------------------------------------
// Refusals before and at the frame

QueryNode chain(std::size_t leaves) {
  QueryNode tree = Text("a");
  for (std::size_t i = 1; i < leaves; ++i) tree = And(std::move(tree), Text("b"));
  return tree;
}

TEST_F(SearchCommands, TreeChecksAnswerWithoutANotebook) {
  // 129 leaves and 128 operators: 257 nodes, but only a few levels deep.
  QueryNode wide = Text("x");
  std::vector<QueryNode> level(128, QueryNode(Text("x")));
  while (level.size() > 1) {
    std::vector<QueryNode> next;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) next.push_back(Or(level[i], level[i + 1]));
    level = std::move(next);
  }
  wide = And(std::move(level[0]), Text("y"));  // 255 + 2 = 257 nodes, depth 9
  struct Case {
    std::string name;
    QueryNode tree;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"257 nodes", wide, "search query too complex"},
      {"33 levels", chain(33), "search query too complex"},
      {"geo box", And(Text("a"), leaf::GeoBox{0, 0, 1, 1}), "search query uses an unsupported feature"},
      {"empty token", Text(""), "search query contains an invalid filter"},
      {"fine tree, no notebook", chain(32), "no active notebook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search(c.tree).error(), c.text);
  }
  EXPECT_EQ(parse_search_query(*handle, {"photos", Mode::Plain}).error(), "no active notebook");
  EXPECT_EQ(parse_search_query(*handle, {"", Mode::Advanced}).error(), "no active notebook");
  EXPECT_EQ(search_capabilities(*handle, {}).error(), "no active notebook");
  // With a notebook open the same checks answer the same.
  make_open("Open.quillstow");
  EXPECT_EQ(search(chain(33)).error(), "search query too complex");
  auto deepest = search(chain(32));
  EXPECT_TRUE(deepest) << deepest.error();
}

TEST_F(SearchCommands, LimitsOnBothPathsAndFailuresOfTheQuery) {
  std::string pictures =
      "INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES ('" + std::string(64, 'a') +
      "', 1, 1, 1); INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "VALUES ('10000000-0000-4000-8000-000000000001', 'page', (SELECT id FROM nodes WHERE parent_id "
      "IS NULL), 'alpha', 'b0', 1, 1);"
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, settings, "
      "schema_version, created_at, updated_at) WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM c WHERE i < 300) SELECT printf('pi000000-0000-4000-8000-%012d', i), "
      "'10000000-0000-4000-8000-000000000001', 'picture', '" +
      std::string(64, 'a') + "', 0, 0, 1, 1, json_object('caption', 'alpha ' || i), 1, 1, 1 FROM c;";
  const fs::path p = open_with("Limits.quillstow", pictures);
  const QueryNode ranked = Text("alpha");
  const QueryNode ordered = leaf::Kind{"picture"};
  for (const QueryNode* tree : {&ranked, &ordered}) {
    auto none = search(*tree, 0);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->hits.empty());
    EXPECT_EQ(none->returned, 0u);
    auto capped = search(*tree, 1000);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->hits.size(), 200u);
    EXPECT_EQ(capped->returned, 200u);
    auto rest = search(*tree, 1000, 200);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->returned, tree == &ranked ? 101u : 100u);
  }
  EXPECT_EQ(search(Or(Text("alpha"), leaf::Kind{"video"})).error(),
            "search query references an unknown kind");

  // A word table dropped behind our back (the shell): the membership reads it.
  bundle_cli(p, "DROP TABLE search_index_fts;");
  EXPECT_EQ(search(ranked).error(), "search query failed");
  EXPECT_TRUE(search(ordered));
}

// U+0000 has no place in any text of a query: each leaf holding one is the query's own invalid
// filter, answered before the index is read, and the text parsers leave no query to run.
TEST_F(SearchCommands, ANulInAnyLeafIsAnInvalidFilter) {
  open_with("Nul.quillstow", kNoteSql);
  const std::string nul("al\0pha", 6);
  struct Case {
    const char* name;
    QueryNode tree;
  };
  const std::vector<Case> cases = {
      {"text", Text(nul)},
      {"prefix text", leaf::Text{nul, true}},
      {"phrase word", leaf::Phrase{{"the", nul}}},
      {"tag", leaf::Tag{nul}},
      {"kind", leaf::Kind{std::string("note\0", 5)}},
      {"scope", leaf::Scope{std::string(1, '\0')}},
      {"glob pattern", leaf::Glob{nul + "*", std::nullopt}},
      {"glob field", leaf::Glob{"al*", std::string("text\0", 5)}},
      {"inside a tree", Or(Text("alpha"), And(leaf::Tag{"work"}, Text(nul)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = search(c.tree);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "search query contains an invalid filter");
  }
  for (Mode mode : {Mode::Plain, Mode::Advanced}) {
    SCOPED_TRACE(mode == Mode::Plain ? "plain" : "advanced");
    for (const std::string& text : {std::string("alpha ") + nul, std::string("tag:wo\0rk", 9)}) {
      const auto parsed = parse(text, mode);
      EXPECT_FALSE(parsed.query);
      ASSERT_FALSE(parsed.diagnostics.empty());
      EXPECT_EQ(parsed.diagnostics.back().message, "search query contains an invalid filter");
    }
  }
  // The same words without the NUL still find the note.
  auto found = search(Text("alpha"));
  ASSERT_TRUE(found) << found.error();
  const std::vector<std::string> keys = keys_of(*found);
  EXPECT_NE(std::find(keys.begin(), keys.end(), kNote), keys.end());
}

// The page lookups run after the membership and the ranking: a table they read, renamed by the
// shell, fails the whole query with nothing partial; once it is back the query answers again.
TEST_F(SearchCommands, AFailureInTheMiddleAnswersOneText) {
  const fs::path p = open_with("Middle.quillstow", kNoteSql);
  ASSERT_TRUE(search(Text("alpha")));
  bundle_cli(p, "ALTER TABLE nodes RENAME TO nodes_gone;");
  EXPECT_EQ(search(Text("alpha")).error(), "search query failed");
  EXPECT_EQ(search(leaf::Tag{"work"}).error(), "search query failed");
  bundle_cli(p, "ALTER TABLE nodes_gone RENAME TO nodes;");
  EXPECT_TRUE(search(Text("alpha")));
}

// ---------------------------------------------------------------------------------------------
// The note: one item, whichever way it is found

TEST_F(SearchCommands, ANoteTaggedAndContainingAWordIsOneItem) {
  open_with("Note.quillstow", kNoteSql);
  auto both = search(And(Text("alpha"), leaf::Tag{"work"}));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(keys_of(*both), (std::vector<std::string>{kNote}));
  EXPECT_EQ(both->hits[0].matched_field, "body");

  auto either = search(Or(Text("alpha"), leaf::Tag{"work"}));
  ASSERT_TRUE(either);
  const std::vector<std::string> keys = keys_of(*either);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), kNote), 1);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{kNote, kPicture, "node:10000000-0000-4000-8000-000000000001"}));

  // The plain box: "alpha work" as the screen sends it, parsed and then run.
  auto parsed = parse("alpha work", Mode::Plain);
  ASSERT_TRUE(parsed.query);
  auto plain = search(*parsed.query);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(keys_of(*plain), (std::vector<std::string>{kNote}));

  auto tagged = search(leaf::Tag{"work"});
  ASSERT_TRUE(tagged);
  EXPECT_EQ(keys_of(*tagged), (std::vector<std::string>{kNote, kPicture}));
}

// ---------------------------------------------------------------------------------------------
// Parse and capabilities

TEST_F(SearchCommands, PlainAndAdvancedReadTheSameWordDifferently) {
  make_open("Parse.quillstow");
  auto plain = parse("photos", Mode::Plain);
  ASSERT_TRUE(plain.query);
  EXPECT_EQ(*plain.query, QueryNode(leaf::Kind{"picture"}));
  EXPECT_EQ(plain.diagnostics.size(), 1u);
  auto advanced = parse("photos", Mode::Advanced);
  ASSERT_TRUE(advanced.query);
  EXPECT_EQ(*advanced.query, QueryNode(Text("photos")));
  EXPECT_TRUE(advanced.diagnostics.empty());
}

TEST_F(SearchCommands, ANotebookFilterFollowsRenames) {
  make_open("Scope.quillstow");
  const std::string root = root_id();
  ASSERT_TRUE(hierarchy_dispatch::rename_node(*handle, {root, "Journal"}));
  auto named = parse("notebook:Journal", Mode::Advanced);
  ASSERT_TRUE(named.query);
  EXPECT_EQ(*named.query, QueryNode(leaf::Scope{root}));

  ASSERT_TRUE(hierarchy_dispatch::rename_node(*handle, {root, "Diary"}));
  auto stale = parse("notebook:Journal", Mode::Advanced);
  EXPECT_FALSE(stale.query);
  ASSERT_EQ(stale.diagnostics.size(), 1u);
  EXPECT_EQ(stale.diagnostics[0].message, "unknown notebook or section: Journal");
  EXPECT_EQ(stale.diagnostics[0].start, 0u);
}

// The parse keeps the notebooks and sections it read between calls: each change below, made
// through the bodies or by another connection to the file, is seen by the very next parse.
TEST_F(SearchCommands, TheKeptScopeTableFollowsEveryTreeChange) {
  const fs::path p = make_open("Kept.quillstow");
  const std::string root = root_id();
  auto section_of = [&](const std::string& name) -> std::optional<std::string> {
    auto r = parse("section:" + name, Mode::Advanced);
    if (!r.query) return std::nullopt;
    const auto* scope = r.query->leaf() ? std::get_if<leaf::Scope>(r.query->leaf()) : nullptr;
    return scope ? std::optional<std::string>(scope->node_id) : std::nullopt;
  };
  EXPECT_FALSE(section_of("Alpha"));
  auto made = hierarchy_dispatch::insert_node(
      *handle, NewNode{NodeKind::Group, root, "Alpha", node_position::Append{}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(section_of("Alpha"), made->id);
  EXPECT_EQ(section_of("Alpha"), made->id);  // read from the kept table

  ASSERT_TRUE(hierarchy_dispatch::rename_node(*handle, {made->id, "Beta"}));
  EXPECT_FALSE(section_of("Alpha"));
  EXPECT_EQ(section_of("Beta"), made->id);

  bundle_cli(p, "UPDATE nodes SET name = 'Gamma' WHERE id = '" + made->id + "';");
  EXPECT_FALSE(section_of("Beta"));
  EXPECT_EQ(section_of("Gamma"), made->id);

  ASSERT_TRUE(hierarchy_dispatch::delete_node(*handle, made->id));
  EXPECT_FALSE(section_of("Gamma"));

  // Another notebook opened in its place answers from its own tree.
  const fs::path other = make_open("Other.quillstow");
  bundle_cli(other,
             "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) VALUES "
             "('90000000-0000-4000-8000-000000000001', 'group', (SELECT id FROM nodes WHERE parent_id IS "
             "NULL), 'Gamma', 'b0', 1, 1);");
  EXPECT_EQ(section_of("Gamma"), "90000000-0000-4000-8000-000000000001");
}

TEST_F(SearchCommands, AnEmptyNotebookListsItsRoot) {
  make_open("Empty.quillstow");
  const command_dto::SearchCapabilities c = caps();
  EXPECT_TRUE(c.tags.empty());
  ASSERT_EQ(c.notebooks.size(), 1u);
  EXPECT_EQ(c.notebooks[0].id, root_id());
  EXPECT_TRUE(c.sections.empty());
  EXPECT_FALSE(c.tags_truncated || c.notebooks_truncated || c.sections_truncated);
  EXPECT_EQ(c.fields.size(), 13u);
  EXPECT_TRUE(c.supports_glob);
  EXPECT_EQ(c.glob_metachars, (std::vector<std::string>{"*", "?", "[…]"}));
}

TEST_F(SearchCommands, ListsAreCutAtTwoThousand) {
  // 2001 groups named g0001 ... g2001 (inserted in reverse so the order comes from the name).
  const fs::path p = copy_notebook("Many.quillstow");
  bundle_cli(
      p,
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 2001 UNION ALL SELECT i - 1 FROM c WHERE i > 1) "
      "SELECT printf('gr000000-0000-4000-8000-%012d', i), 'group', (SELECT id FROM nodes WHERE parent_id IS "
      "NULL), printf('g%04d', i), printf('%08d', i), 1, 1 FROM c;"
      // 1990 tags and 20 aliases; folded names order them, not the names as typed.
      "INSERT INTO tags(id, name, name_folded, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 1990) "
      "SELECT printf('tg000000-0000-4000-8000-%012d', i), printf('Tag %04d', 1991 - i), "
      "printf('tag %04d', 1991 - i), 1, 1 FROM c;"
      "INSERT INTO tag_aliases(id, alias_name, alias_folded, tag_id, created_at) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20) "
      "SELECT printf('al000000-0000-4000-8000-%012d', i), printf('Alias %02d', 21 - i), "
      "printf('alias %02d', 21 - i), 'tg000000-0000-4000-8000-000000000001', 1 FROM c;");
  ASSERT_TRUE(open(p));
  command_dto::SearchCapabilities c = caps();
  ASSERT_EQ(c.sections.size(), 2000u);
  EXPECT_EQ(c.sections.front().name, "g0001");
  EXPECT_EQ(c.sections.back().name, "g2000");
  EXPECT_TRUE(c.sections_truncated);
  EXPECT_FALSE(c.notebooks_truncated);
  ASSERT_EQ(c.tags.size(), 2000u);
  EXPECT_TRUE(c.tags_truncated);
  EXPECT_EQ(c.tags[0], (command_dto::TagEntry{"Tag 0001", std::nullopt}));
  EXPECT_EQ(c.tags[1989], (command_dto::TagEntry{"Tag 1990", std::nullopt}));
  EXPECT_EQ(c.tags[1990], (command_dto::TagEntry{"Alias 01", "Tag 1990"}));
  EXPECT_EQ(c.tags[1999], (command_dto::TagEntry{"Alias 10", "Tag 1990"}));
  // The 2001st section cannot be named by a filter; the 2000th can.
  EXPECT_FALSE(parse("section:g2001", Mode::Advanced).query);
  EXPECT_TRUE(parse("section:g2000", Mode::Advanced).query);

  // Exactly 2000 entries: not cut.
  bundle_cli(p, "DELETE FROM tag_aliases WHERE alias_folded > 'alias 10';");
  c = caps();
  EXPECT_EQ(c.tags.size(), 2000u);
  EXPECT_FALSE(c.tags_truncated);
}

// ---------------------------------------------------------------------------------------------
// Under load

// Searches from two threads while the background fill runs and node bodies add pages: no
// deadlock, no failure, and every hit satisfies its query when the shell looks at the hit's
// node afterwards (a search holds the connection for its whole run, so it never sees half a
// batch or half a change).
TEST_F(SearchCommands, SearchesDuringAFillAndContentBodiesStayConsistent) {
  // More pages than an inline fill takes, with position keys the store can append after, and an
  // empty index: the open leaves the fill to the background thread.
  const fs::path p = copy_notebook("Load.quillstow");
  bundle_cli(
      p,
      "DELETE FROM search_index;"
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5100) "
      "SELECT printf('aaaaaaaa-0000-4000-8000-%012x', i), 'page', (SELECT id FROM nodes WHERE parent_id IS "
      "NULL), 'Page ' || i, printf('%08x80', i), 1000, 1000 FROM c;");
  ASSERT_TRUE(open(p));
  EXPECT_TRUE(gate_taken());  // the fill runs while the searches start
  const std::string root = root_id();

  std::mutex seen_mutex;
  std::set<std::string> alpha_hits, page_hits;
  std::atomic<int> failures{0};
  auto searcher = [&](int seed) {
    for (int i = 0; i < 8; ++i) {
      const bool alpha = (i + seed) % 2 == 0;
      auto r = alpha ? search(And(Text("alpha"), leaf::Kind{"page"}))
                     : search(Or(Text("page"), leaf::Glob{"alpha *", "name"}), 200,
                              static_cast<std::uint32_t>(i * 50));
      if (!r) {
        ++failures;
        ADD_FAILURE() << r.error();
        continue;
      }
      std::lock_guard lock(seen_mutex);
      for (const auto& h : r->hits) {
        EXPECT_EQ(h.item_kind, "node");
        (alpha ? alpha_hits : page_hits).insert(h.item_id);
      }
    }
  };
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      auto r = hierarchy_dispatch::insert_node(
          *handle, NewNode{NodeKind::Page, root, "alpha " + std::to_string(i), node_position::Append{}});
      if (!r) ADD_FAILURE() << r.error();
    }
  });
  std::thread a(searcher, 0), b(searcher, 1);
  a.join();
  b.join();
  writer.join();
  // On a fast machine the searches can all end before the first insert; one more after the
  // writer makes sure the alpha pages are judged too.
  searcher(0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(alpha_hits.empty());

  // The shell's verdict on every hit: an alpha page holds the word; every other hit is a page
  // named "Page n" or "alpha n".
  auto names_of = [&](const std::set<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "'" : ",'") + id + "'";
    return bundle_cli(p, "SELECT kind || ' ' || name FROM nodes WHERE id IN (" + list + ") ORDER BY name;");
  };
  std::istringstream alpha_names(names_of(alpha_hits));
  std::size_t lines = 0;
  for (std::string line; std::getline(alpha_names, line); ++lines)
    EXPECT_TRUE(line.starts_with("page alpha ")) << line;
  EXPECT_EQ(lines, alpha_hits.size());
  std::istringstream page_names(names_of(page_hits));
  lines = 0;
  for (std::string line; std::getline(page_names, line); ++lines)
    EXPECT_TRUE(line.starts_with("page Page ") || line.starts_with("page alpha ")) << line;
  EXPECT_EQ(lines, page_hits.size());
}

}  // namespace
}  // namespace quillstow::search_dispatch
