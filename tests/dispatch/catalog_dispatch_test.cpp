/*
 * Tests the catalog file that records a notebook's pages and canvases, at three levels. The plain
 * tests call build_entry and the compact text helpers with values made in memory and check where
 * they cut and count. The fixture tests build a notebook with the sqlite3 shell, open it, refresh,
 * and judge the written file through jq and the lifecycle events. The eviction and reuse tests
 * skip the notebook and call update_entry directly, often after putting a catalog in place with
 * write_catalog. Shell edits to a notebook come before open or after shutdown, and captured is
 * cleared just before the step whose events are compared.
 */
#include "dispatch/catalog_dispatch.hpp"

#include <gtest/gtest.h>

#include "appdata/catalog.hpp"
#include "dispatch_fixture.hpp"
#include "notebook/nodes.hpp"
#include "seams/dispatch_seams.hpp"

namespace quillstow::catalog_dispatch {
namespace {

using test::bundle_cli;
using test::Lines;
using test::shell_quote;
namespace fs = std::filesystem;

// Counts copies, not bytes: repeating the two bytes of one UTF-8 character 512 times gives 512
// characters in 1024 bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Canvas ids count up from c0, so a test can tell which end was cut: of 1001 canvases cut to 1000,
// the last one left is c999.
CatalogPage page(std::string id, std::string name, std::size_t canvases = 0) {
  CatalogPage p{std::move(id), std::move(name), false, {}};
  for (std::size_t i = 0; i < canvases; ++i) p.canvases.push_back({"c" + std::to_string(i), "sketch"});
  return p;
}

class Catalog : public test::OpenNotebookTest {
 protected:
  // What jq makes of the written catalog file.
  std::string jq(const std::string& filter) const {
    // The -c flag puts the result on one line with a newline after it, hence the "\n" closing the
    // expected strings. Error output is merged in so that a jq failure shows up in the message of
    // the exit code check.
    auto r = test::run("jq -c " + shell_quote(filter) + " " + shell_quote(file().string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
  }
  fs::path file() const { return catalog_store::catalog_path(app.path()); }
  std::expected<void, std::string> refresh(const Clock& clock = Clock::system()) {
    return refresh_catalog(*handle, app.path(), clock);
  }
  Lines catalog_events() const {
    Lines out;
    // The leading space and the trailing dot tie the match to the start of an event name, so other
    // lifecycle events, such as those of opening, do not count.
    for (const std::string& line : lifecycle())
      if (line.find(" notebook_catalog.") != std::string::npos) out.push_back(line);
    return out;
  }
  // Nodes made by the shell under the template's root.
  fs::path outline_notebook(std::string_view name, const std::string& sql) {
    const fs::path p = copy_notebook(name);
    // The root's id is saved before the given SQL runs. The table is temporary and goes with this
    // shell's connection, so SQL given to a later bundle_cli call has to name its parents by id.
    bundle_cli(p, "CREATE TEMP TABLE root AS SELECT id FROM nodes WHERE parent_id IS NULL;" + sql);
    return p;
  }
  static std::string node(std::string_view id, std::string_view kind, std::string_view parent,
                          std::string_view name, std::string_view position, bool archived = false) {
    // The word root is replaced by a lookup in the temporary table of outline_notebook; another
    // parent is taken as a literal id. The values are pasted between quotes as they are, so a name
    // must not hold a single quote.
    const std::string parent_sql =
        parent == "root" ? "(SELECT id FROM root)" : "'" + std::string(parent) + "'";
    return "INSERT INTO nodes(id, kind, parent_id, name, position, is_archived, created_at, updated_at) "
           "VALUES ('" +
           std::string(id) + "', '" + std::string(kind) + "', " + parent_sql + ", '" + std::string(name) +
           "', '" + std::string(position) + "', " + (archived ? "1" : "0") + ", 1000, 1000);";
  }
  static std::string id(char family, unsigned n) {
    char buf[40];
    // The number is written in hex: id('3', 64) ends in 000000000040. The text is 36 characters,
    // which with its terminator fits the buffer of 40.
    std::snprintf(buf, sizeof buf, "%c0000000-0000-4000-8000-%012x", family, n);
    return buf;
  }

  test::TempDir app;
};

TEST_F(Catalog, PagesComeInOutlineOrderWithTheirCanvases) {
  // Group G sits between P1 and P2 by position, so its pages must come out at that place and not
  // after the top level ones. On P1 the sketch has the lower id but the higher z_index, which
  // separates the two possible canvas orders.
  const fs::path p = outline_notebook(
      "Outline.quillstow",
      node(id('1', 1), "page", "root", "P1", "a0") + node(id('1', 2), "group", "root", "G", "b0") +
          node(id('1', 3), "page", id('1', 2), "G1", "a0") +
          node(id('1', 4), "page", id('1', 2), "G2", "b0") + node(id('1', 5), "page", "root", "P2", "c0") +
          node(id('1', 6), "page", "root", "P3", "d0") +
          "INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES (printf('%064d', 0), 1, 1000, "
          "1000);"
          "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, z_index, "
          "settings, "
          "schema_version, created_at, updated_at) VALUES "
          "('" +
          id('2', 1) + "', '" + id('1', 1) +
          "', 'sketch', printf('%064d', 0), 0, 0, 1, 1, 2, '{}', 1, 1000, 1000),"
          "('" +
          id('2', 2) + "', '" + id('1', 1) +
          "', 'picture', printf('%064d', 0), 0, 0, 1, 1, 1, '{}', 1, 1000, 1000);");
  ASSERT_TRUE(open(p));
  // Drops the events of opening, so that the comparison below sees those of the refresh alone.
  captured.clear();
  ManualClock clock(TimePoint(std::chrono::seconds(1'700'000'000)));
  ASSERT_TRUE(refresh(clock));

  const std::string nb_id = handle->lock_active()->notebook_id();
  EXPECT_EQ(jq(".payload.entries | length"), "1\n");
  EXPECT_EQ(jq("[.payload.entries[0].pages[].name]"), R"(["P1","G1","G2","P2","P3"])"
                                                      "\n");
  // The title is the name of the template's root node and last_seen is in whole seconds. For a
  // notebook that is not archived the is_archived key is left out, while truncated is written even
  // when false.
  EXPECT_EQ(
      jq(".payload.entries[0] | [.notebook_id, .path, .title, .last_seen, .truncated, has(\"is_archived\")]"),
      "[\"" + nb_id + "\",\"" + fs::canonical(p).string() + "\",\"Template\",1700000000,false,false]\n");
  // Canvases follow z_index: the picture at 1 comes before the sketch at 2, although it was
  // inserted later and has the higher id.
  EXPECT_EQ(jq(".payload.entries[0].pages[0].canvases"), "[{\"id\":\"" + id('2', 2) +
                                                             "\",\"kind\":\"picture\"},{\"id\":\"" +
                                                             id('2', 1) + "\",\"kind\":\"sketch\"}]\n");
  // The key must be missing altogether on these pages, not present with the value false.
  EXPECT_EQ(jq("[.payload.entries[0].pages[] | has(\"archived_ancestor\")] | any"), "false\n");
  EXPECT_EQ(catalog_events(), (Lines{"quillstow.bundle_lifecycle notebook_catalog.refreshed entries=1"}));
  {
    // The one-query index the refresh reads holds what the per-page query lists, page by page.
    auto active = handle->lock_active();
    auto index = index_canvases(*active->database());
    ASSERT_TRUE(index) << index.error();
    // Number 2 is the group, not a page, so the loop also checks that both ways find no canvases
    // on a group.
    for (unsigned n = 1; n <= 6; ++n) {
      auto page = collect_page_canvases(*active->database(), id('1', n), "x", false);
      ASSERT_TRUE(page);
      const auto found = index->find(id('1', n));
      // The index has no key for a page without canvases, so a missing key has to be compared as
      // an empty list.
      EXPECT_EQ(found == index->end() ? std::vector<CatalogCanvas>{} : found->second, page->canvases) << n;
    }
  }

  // A second refresh replaces the entry, still one, with the newer time.
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(refresh(clock));
  EXPECT_EQ(jq("[.payload.entries[] | .last_seen]"), "[1700000005]\n");
}

// A notebook of more pages than an entry keeps: the refresh stops reading once the entry is
// known to be cut, and writes the entry the walk of every page (with every page's canvases)
// gives. Canvases sit on pages on both sides of the cut, one group is archived.
TEST_F(Catalog, ALargeNotebookGivesTheEntryOfTheWholeWalk) {
  // Builds 60 groups with 100 pages each. Positions within a group fall as the page number rises:
  // page 0 gets 106380 and page 99 gets 100080, so outline order is the reverse of id order and a
  // walk sorted by id would fail. Adding 4096 keeps the hex part four digits wide, which makes
  // text order equal number order. Canvas i goes to page (i * 7) % 6000; 7 and 6000 share no
  // factor, so the 3000 canvases land on 3000 different pages spread over the whole range.
  const fs::path p = outline_notebook(
      "Large.quillstow",
      "INSERT INTO nodes(id, kind, parent_id, name, position, is_archived, created_at, updated_at) "
      "WITH RECURSIVE g(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM g WHERE i < 59) "
      "SELECT printf('g0000000-0000-4000-8000-%012x', i), 'group', (SELECT id FROM root), 'G' || i, "
      "printf('%x80', i + 4096), i = 7, 1000, 1000 FROM g;"
      "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 5999) "
      "SELECT printf('p0000000-0000-4000-8000-%012x', i), 'page', printf('g0000000-0000-4000-8000-%012x', i "
      "/ 100), "
      "'Page ' || i, printf('%x80', 4096 + 99 - i % 100), 1000, 1000 FROM c;"
      "INSERT INTO blobs(hash, size_bytes, created_at, updated_at) VALUES (printf('%064d', 0), 1, 1000, "
      "1000);"
      "INSERT INTO canvas_instances(id, page_id, kind, source_hash, x, y, width, height, z_index, settings, "
      "schema_version, created_at, updated_at) "
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 2999) "
      "SELECT printf('c0000000-0000-4000-8000-%012x', i), printf('p0000000-0000-4000-8000-%012x', (i * 7) % "
      "6000), "
      "CASE i % 3 WHEN 0 THEN 'sketch' WHEN 1 THEN 'picture' ELSE 'rich_text' END, printf('%064d', 0), 0, 0, "
      "1, 1, "
      "i % 5, '{}', 1, 1000, 1000 FROM c;");
  ASSERT_TRUE(open(p));
  ASSERT_TRUE(refresh(ManualClock(TimePoint(std::chrono::seconds(1'700'000'000)))));

  CatalogNotebookEntry expected;
  {
    auto active = handle->lock_active();
    const NotebookConnection& conn = *active->database();
    // The reference entry is made by hand from the same parts: the canvas index first, then a walk
    // that looks canvases up in it, then build_entry for the cut.
    auto index = index_canvases(conn);
    ASSERT_TRUE(index);
    auto roots = nodes::list_children(conn, std::nullopt);
    ASSERT_TRUE(roots);
    std::vector<CatalogPage> pages;
    bool truncated = false;
    for (const NodeRow& row : *roots) {
      // The walk starts at the notebook root as depth 1, the count that the depth limit is
      // measured from.
      if (row.kind == NodeKind::Notebook) {
        ASSERT_TRUE(collect_pages(conn, row.id, 1, false, pages, truncated, &*index));
      }
    }
    // Shows that the reference walk did read past the 5000 pages an entry keeps; otherwise both
    // sides could be short in the same way and still agree.
    ASSERT_EQ(pages.size(), 6000u);
    // The path is left empty because only the pages and the truncated flag are judged below.
    expected = build_entry(active->notebook_id(), "", "Template", false, std::move(pages), 1'700'000'000);
  }
  auto catalog = catalog_store::read_catalog(app.path());
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->entries.size(), 1u);
  const CatalogNotebookEntry& written = catalog->entries[0];
  EXPECT_TRUE(written.truncated);
  EXPECT_EQ(written.pages.size(), expected.pages.size());
  EXPECT_EQ(written.pages, expected.pages);
}

TEST_F(Catalog, ArchivedAncestorsMarkThePagesBelowThem) {
  const fs::path p = outline_notebook("Archived.quillstow",
                                      node(id('1', 1), "group", "root", "Old", "a0", true) +
                                          node(id('1', 2), "page", id('1', 1), "UnderOld", "a0") +
                                          node(id('1', 3), "group", "root", "Live", "b0") +
                                          node(id('1', 4), "page", id('1', 3), "ArchivedPage", "a0", true) +
                                          node(id('1', 5), "page", id('1', 3), "LivePage", "b0"));
  ASSERT_TRUE(open(p));
  ASSERT_TRUE(refresh());
  // A page that is archived itself carries the mark too, not just one below an archived group.
  // LivePage gives null because jq answers null for a missing key.
  EXPECT_EQ(jq("[.payload.entries[0].pages[] | [.name, .archived_ancestor]]"),
            R"([["UnderOld",true],["ArchivedPage",true],["LivePage",null]])"
            "\n");

  // The notebook is shut down before the shell edits it and opened again afterwards, so the second
  // refresh works from the changed rows.
  ASSERT_TRUE(shutdown());
  bundle_cli(p, "UPDATE nodes SET is_archived = 1 WHERE parent_id IS NULL;");
  ASSERT_TRUE(open(p));
  ASSERT_TRUE(refresh());
  // Archiving the root reaches LivePage as well, which had no mark before, and the entry itself
  // now gets is_archived.
  EXPECT_EQ(jq("[.payload.entries[0].pages[].archived_ancestor] | all"), "true\n");
  EXPECT_EQ(jq(".payload.entries[0].is_archived"), "true\n");
}

TEST_F(Catalog, GroupsAtDepth64AreExpandedAndDeeperOnesTruncate) {
  // Groups at depths 2 to 64 in a chain, a page under the deepest one.
  std::string chain;
  // The notebook root is depth 1, so the first group is at 2 and hangs on root; each later one
  // hangs on the group before it. The loop makes 63 groups.
  for (unsigned d = 2; d <= 64; ++d)
    chain += node(id('3', d), "group", d == 2 ? "root" : id('3', d - 1), "g", "a0");
  const fs::path p =
      outline_notebook("Deep.quillstow", chain + node(id('4', 1), "page", id('3', 64), "Deep65", "b0"));
  ASSERT_TRUE(open(p));
  ASSERT_TRUE(refresh());
  // The limit is on the groups that are expanded, not on the pages found: the page at depth 65 is
  // listed because its parent at 64 is still opened, and nothing counts as cut.
  EXPECT_EQ(jq(".payload.entries[0] | [[.pages[].name], .truncated]"), R"([["Deep65"],false])"
                                                                       "\n");

  ASSERT_TRUE(shutdown());
  // The parents are given by id here, since the temporary root table went with the earlier shell.
  // The new group at depth 65 is not opened, so Deep66 is lost and the entry is marked, while its
  // sibling Deep65 stays.
  bundle_cli(p, node(id('3', 65), "group", id('3', 64), "g", "c0") +
                    node(id('4', 2), "page", id('3', 65), "Deep66", "a0"));
  ASSERT_TRUE(open(p));
  captured.clear();
  ASSERT_TRUE(refresh());
  EXPECT_EQ(jq(".payload.entries[0] | [[.pages[].name], .truncated]"), R"([["Deep65"],true])"
                                                                       "\n");
  // The truncated event comes before the refreshed one and has no fields, which leaves a blank at
  // the end of its line.
  EXPECT_EQ(catalog_events(), (Lines{"quillstow.bundle_lifecycle notebook_catalog.truncated ",
                                     "quillstow.bundle_lifecycle notebook_catalog.refreshed entries=1"}));
}

TEST(BuildEntry, CutsTitlesNamesPagesAndCanvasesAtTheirLimits) {
  // The limit for titles and names counts characters, not bytes: these 512 characters take 1024
  // bytes and still pass whole.
  const std::string e512 = repeat("\xc3\xa9", 512);
  auto whole = build_entry("id", "/p", e512, false, {page("a", e512, 1000)}, 1);
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.title, e512);
  EXPECT_EQ(whole.pages[0].name, e512);
  EXPECT_EQ(whole.pages[0].canvases.size(), 1000u);

  // The 513th character is three bytes long and has to go as a whole; a cut inside it would leave
  // broken UTF-8 in the title.
  auto title = build_entry("id", "/p", e512 + "\xe6\x97\xa5", false, {}, 1);
  EXPECT_TRUE(title.truncated);
  EXPECT_EQ(title.title, e512);
  auto name = build_entry("id", "/p", "t", false, {page("a", e512 + "x")}, 1);
  EXPECT_TRUE(name.truncated);
  EXPECT_EQ(name.pages[0].name, e512);
  auto canvases = build_entry("id", "/p", "t", false, {page("a", "n", 1001)}, 1);
  EXPECT_TRUE(canvases.truncated);
  EXPECT_EQ(canvases.pages[0].canvases.size(), 1000u);
  EXPECT_EQ(canvases.pages[0].canvases.back().id, "c999");

  std::vector<CatalogPage> many;
  // One page over the limit of 5000: p0 to p4999 are kept, p5000 is dropped. Taking one off again
  // below gives the largest list that passes without the mark.
  for (int i = 0; i < 5001; ++i) many.push_back(page("p" + std::to_string(i), "n"));
  auto pages = build_entry("id", "/p", "t", false, many, 1);
  EXPECT_TRUE(pages.truncated);
  ASSERT_EQ(pages.pages.size(), 5000u);
  EXPECT_EQ(pages.pages.back().id, "p4999");
  many.pop_back();
  EXPECT_FALSE(build_entry("id", "/p", "t", false, many, 1).truncated);
}

// The compact length of a page, worked out by hand from its parts.
std::size_t page_length(const CatalogPage& p) {
  // Holds only for pages whose texts need no JSON escapes and that have no archived_ancestor key,
  // since neither is counted. The frame is 33 bytes, and each canvas adds 19 plus its id and kind.
  std::size_t n =
      std::string_view(R"({"id":"","name":"","canvases":[]})").size() + p.id.size() + p.name.size();
  for (const CatalogCanvas& c : p.canvases)
    n += std::string_view(R"({"id":"","kind":""})").size() + c.id.size() + c.kind.size();
  // There is one comma fewer than there are canvases. The empty case is taken apart because 0 - 1
  // would wrap around in an unsigned size.
  return n + (p.canvases.empty() ? 0 : p.canvases.size() - 1);
}

TEST(BuildEntry, ThePageBudgetKeepsAnExactFitAndDropsEverythingAfterTheFirstMiss) {
  // Pages as large as the other limits allow, then one that fills the rest of the budget exactly.
  CatalogPage bulk = page("bulk", std::string(512, 'x'));
  for (int i = 0; i < 1000; ++i) bulk.canvases.push_back({std::string(36, 'c'), "rich_text"});
  // The budget charges a page its compact length plus 2. For bulk the length is 33 + 4 + 512 for
  // the page, 1000 * 64 for the canvases and 999 commas, 65548 together, so the cost is 65550.
  const std::size_t cost = page_length(bulk) + 2;
  std::size_t count = page_budget_bytes / cost;
  // The filler needs at least 57 bytes: 55 with its canvas id still empty, plus the 2. If less
  // than 60 is left over, one bulk page is given back, which keeps the subtraction that sizes the
  // id from going below zero.
  if (page_budget_bytes - count * cost < 60) --count;
  const std::size_t rest = page_budget_bytes - count * cost;
  CatalogPage filler = page("f", "f");
  filler.canvases.push_back({"", "k"});
  // The id takes up what is left: with a rest of 100 it gets 100 - 2 - 55 = 43 characters, and the
  // page then costs exactly 100.
  filler.canvases[0].id.assign(rest - 2 - page_length(filler), 'i');
  ASSERT_EQ(page_length(filler) + 2, rest);
  // Ties the lengths worked out by hand to the text the code really writes; without this the exact
  // fit could rest on a wrong count.
  EXPECT_EQ(compact_page(filler).size(), page_length(filler));
  EXPECT_EQ(compact_page(bulk).size(), page_length(bulk));

  std::vector<CatalogPage> pages(count, bulk);
  pages.push_back(filler);
  auto exact = build_entry("id", "/p", "t", false, pages, 1);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.pages.size(), count + 1);

  // One more byte makes the filler miss the budget by one. The small page after it would cost just
  // 37.
  pages.back().canvases[0].id += 'i';
  pages.push_back(page("t", "z"));  // would fit alone in what is left, but comes after the miss
  auto dropped = build_entry("id", "/p", "t", false, pages, 1);
  EXPECT_TRUE(dropped.truncated);
  EXPECT_EQ(dropped.pages.size(), count);
}

TEST(CompactText, MatchesPythonsCompactJson) {
  CatalogNotebookEntry e{"n\"id",
                         "/a\\b",
                         "T\x01\x1f\t\n\r\b\f \xc3\xa9\x7f",
                         -5,
                         true,
                         true,
                         {CatalogPage{"p", "q\"", true, {{"c", "k\x02"}}}, CatalogPage{"p2", "", false, {}}}};
  // The backslashes are doubled so that C++ passes them on and Python reads the escapes. Python
  // writes keys in the order of the literal, so that order is part of what is checked.
  const std::string script =
      "import json,sys\n"
      "e={'notebook_id':'n\"id','path':'/a\\\\b','title':'T\\x01\\x1f\\t\\n\\r\\b\\f "
      "\\u00e9\\x7f','last_seen':-5,"
      "'truncated':True,'is_archived':True,'pages':[{'id':'p','name':'q\"','archived_ancestor':True,"
      "'canvases':[{'id':'c','kind':'k\\x02'}]},{'id':'p2','name':'','canvases':[]}]}\n"
      "sys.stdout.write(json.dumps(e,separators=(',',':'),ensure_ascii=False))\n";
  const auto py = test::run("python3 -c " + shell_quote(script));
  ASSERT_EQ(py.exit_code, 0);
  EXPECT_EQ(compact_entry(e), py.out);
  // Two equal entries, one comma between them and the 14 bytes of the empty payload.
  EXPECT_EQ(compact_payload_size(NotebookCatalog{{e, e}}),
            py.out.size() * 2 + 1 + std::string_view(R"({"entries":[]})").size());
}

TEST_F(Catalog, EvictionTakesTheLeastRecentlySeenOthersInFileOrder) {
  // The name of 530,000 characters goes far over the limit of build_entry. That works because
  // these entries are handed straight to write_catalog, and it lets a few of them fill the
  // catalog.
  const auto other = [](std::string id, std::int64_t seen) {
    return CatalogNotebookEntry{
        std::move(id), "/elsewhere", "t", seen, false, false, {page("p", std::string(530'000, 'x'))}};
  };
  // The entry to be kept stands first in the file, so taking entries from the front would remove
  // the wrong one; last_seen has to decide.
  ASSERT_TRUE(catalog_store::write_catalog(
      app.path(), NotebookCatalog{{other("keep", 50), other("first-old", 10), other("second-old", 10)}}));
  captured.clear();
  ASSERT_TRUE(update_entry(app.path(), "mine", "/mine", "Mine", false, {page("m", "m")}, true, 100));
  // One eviction is not enough here: two large entries together are still over the limit, so both
  // with last_seen 10 go and the one with 50 stays. The flag passed for a cut walk ends up on the
  // entry although its single page was not cut.
  EXPECT_EQ(jq("[.payload.entries[] | [.notebook_id, .truncated]]"), R"([["keep",false],["mine",true]])"
                                                                     "\n");
  EXPECT_EQ(catalog_events(), (Lines{"quillstow.bundle_lifecycle notebook_catalog.evicted evicted=2",
                                     "quillstow.bundle_lifecycle notebook_catalog.truncated ",
                                     "quillstow.bundle_lifecycle notebook_catalog.refreshed entries=2"}));

  // The refreshed notebook is never the one to go, however old it is.
  ASSERT_TRUE(catalog_store::write_catalog(
      app.path(), NotebookCatalog{{other("mine", 1), other("a", 20), other("b", 30)}}));
  // With a time of 0 this entry is older than both others, yet a, with 20, is evicted. The entry
  // for mine was first in the file and comes out last, because an update takes the old one out and
  // appends the new one.
  ASSERT_TRUE(update_entry(app.path(), "mine", "/mine", "Mine", false, {page("m", std::string(400'000, 'm'))},
                           false, 0));
  EXPECT_EQ(jq("[.payload.entries[].notebook_id]"), R"(["b","mine"])"
                                                    "\n");
}

// A refresh starts from the file as it is: from the records this process wrote only while the
// file holds exactly their text. Other writers' texts are read, however alike they look: an edit
// in place of the same size with the old modification time put back, an atomic replacement of
// the same size, a removal.
TEST_F(Catalog, ARefreshStartsFromWhateverTheFileHolds) {
  const auto entries = [&] { return jq("[.payload.entries[] | [.notebook_id, .last_seen]]"); };
  ASSERT_TRUE(update_entry(app.path(), "a", "/a", "A", false, {page("p", "P")}, false, 1'000'000'001));
  ASSERT_TRUE(update_entry(app.path(), "b", "/b", "B", false, {page("p", "P")}, false, 1'000'000'002));
  EXPECT_EQ(entries(), "[[\"a\",1000000001],[\"b\",1000000002]]\n");

  // Both numbers have ten digits, so writing over the file without truncating it keeps its size,
  // and utime then restores the modification time. The assert makes sure the number occurs once,
  // so one entry changes and no more.
  const std::string edit =
      "import os,sys\n"
      "p=sys.argv[1]; st=os.stat(p); t=open(p).read()\n"
      "assert t.count(sys.argv[2])==1\n"
      "f=open(p,'r+'); f.write(t.replace(sys.argv[2],sys.argv[3])); f.close()\n"
      "os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\n";
  const auto in_place = test::run("python3 -c " + shell_quote(edit) + " " + shell_quote(file().string()) +
                                  " 1000000001 1000000009");
  ASSERT_EQ(in_place.exit_code, 0) << in_place.out;
  ASSERT_TRUE(update_entry(app.path(), "c", "/c", "C", false, {}, false, 3));
  // The 1000000009 set from outside survives. Had the update started from its own records, a would
  // be back at 1000000001.
  EXPECT_EQ(entries(), "[[\"a\",1000000009],[\"b\",1000000002],[\"c\",3]]\n");

  // The same catalog with one entry renamed, written by another writer.
  auto other = catalog_store::read_catalog(app.path());
  ASSERT_TRUE(other);
  // The new id is as long as the old one, so the size of the file does not change.
  other->entries[1].notebook_id = "x";
  ASSERT_TRUE(catalog_store::write_catalog(app.path(), *other));
  ASSERT_TRUE(update_entry(app.path(), "c", "/c", "C", false, {}, false, 4));
  EXPECT_EQ(entries(), "[[\"a\",1000000009],[\"x\",1000000002],[\"c\",4]]\n");

  fs::remove(file());
  ASSERT_TRUE(update_entry(app.path(), "c", "/c", "C", false, {}, false, 5));
  // With the file gone the update starts from an empty catalog; a and x must not come back from
  // memory.
  EXPECT_EQ(entries(), "[[\"c\",5]]\n");
  // The file it wrote itself, refreshed again: the same file a fresh read and write would give.
  ASSERT_TRUE(update_entry(app.path(), "d", "/d", "D", false, {page("q", "Q", 2)}, true, 6));
  ASSERT_TRUE(update_entry(app.path(), "c", "/c", "C", false, {}, false, 7));
  auto final_catalog = catalog_store::read_catalog(app.path());
  ASSERT_TRUE(final_catalog);
  // Reading the file and writing it out again has to give the same bytes, so text put together
  // from kept records cannot drift from the regular form.
  EXPECT_EQ(test::read_file(file()), catalog_store::catalog_text(*final_catalog));
  EXPECT_EQ(entries(), "[[\"d\",6],[\"c\",7]]\n");
}

// The payload the eviction measures is the compact text's size to the byte: a catalog exactly at
// the limit keeps every entry, one byte more evicts the other one. Both with an entry the walk
// cut ("truncated":true is one byte shorter than false) and without.
TEST_F(Catalog, EvictionMeasuresThePayloadToTheByte) {
  for (const bool walk_truncated : {false, true}) {
    SCOPED_TRACE(walk_truncated);
    // The second name holds a control character and a quote, which take 6 and 2 bytes once
    // escaped. A measure that counted raw bytes would come out too small.
    const std::vector<CatalogPage> mine = {page("m1", "M", 2), page("m2", "N\x01\"", 0)};
    CatalogNotebookEntry expected = build_entry("mine", "/mine", "Mine", true, mine, 100);
    // The entry is marked when either the walk or build_entry cut something; the expected one has
    // to follow this, since the flag changes its length.
    expected.truncated = expected.truncated || walk_truncated;
    for (const std::size_t extra : {0, 1}) {
      CatalogNotebookEntry other{"other", "/o", "t", 5, false, false, {page("p", "x")}};
      const std::size_t base = compact_payload_size(NotebookCatalog{{other, expected}});
      // The base already counts one x, hence the + 1: swapping a name of 1 byte for one of max -
      // base + 1 adds max - base bytes and lands exactly on the limit. An extra of 1 goes one byte
      // over.
      other.pages[0].name = std::string(max_catalog_bytes - base + 1 + extra, 'x');
      ASSERT_EQ(compact_payload_size(NotebookCatalog{{other, expected}}), max_catalog_bytes + extra);
      ASSERT_TRUE(catalog_store::write_catalog(app.path(), NotebookCatalog{{other}}));
      ASSERT_TRUE(update_entry(app.path(), "mine", "/mine", "Mine", true, mine, walk_truncated, 100));
      EXPECT_EQ(jq("[.payload.entries[].notebook_id]"), extra ? "[\"mine\"]\n" : "[\"other\",\"mine\"]\n");
      // Once more from the records this process wrote (when nothing was evicted).
      ASSERT_TRUE(update_entry(app.path(), "mine", "/mine", "Mine", true, mine, walk_truncated, 100));
      EXPECT_EQ(jq("[.payload.entries[].notebook_id]"), extra ? "[\"mine\"]\n" : "[\"other\",\"mine\"]\n");
    }
  }
}

TEST_F(Catalog, RefusalsLeaveTheFileAsItWas) {
  // Nothing has been opened yet in this test, so the first refusal is for the missing notebook.
  // The second one needs an open notebook whose database has been taken away.
  EXPECT_EQ(refresh().error(), "no active bundle for catalog refresh");
  make_open("Refused.quillstow");
  test::drop_database(handle->lock_active().slot());
  EXPECT_EQ(refresh().error(), "notebook db unavailable for catalog refresh");
  EXPECT_FALSE(fs::exists(file()));

  EXPECT_EQ(update_entry(app.path(), std::string(65, 'i'), "/p", "t", false, {}, false, 1).error(),
            "rejected catalog entry: notebook_id length 65 out of bounds (1..=64)");
  EXPECT_EQ(update_entry(app.path(), "", "/p", "t", false, {}, false, 1).error(),
            "rejected catalog entry: notebook_id length 0 out of bounds (1..=64)");
  // The slash counts too: 1 + 4096 is one over the limit, and the call with 4095 at the end of the
  // test is exactly 4096 and passes.
  EXPECT_EQ(update_entry(app.path(), "i", "/" + std::string(4096, 'p'), "t", false, {}, false, 1).error(),
            "rejected catalog entry: path length 4097 exceeds 4096");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(update_entry(app.path(), "i", "/" + std::string(4095, 'p'), "t", false, {}, false, 1));
}

TEST_F(Catalog, ANewerCatalogBlocksTheRefreshAndStaysUnchanged) {
  make_open("Blocked.quillstow");
  // No refresh has run yet, so the folder of the catalog may not exist when the file is written by
  // hand.
  fs::create_directories(file().parent_path());
  const std::string newer = R"({"schema_version":2,"payload":{"entries":[]}})";
  test::write_file(file(), newer);
  auto reader = catalog_store::read_catalog(app.path());
  ASSERT_FALSE(reader);
  captured.clear();
  // The refresh passes on the reader's own message, so both report a newer file in the same words.
  EXPECT_EQ(refresh().error(), reader.error().message());
  EXPECT_EQ(test::read_file(file()), newer);
  EXPECT_EQ(catalog_events(), Lines{});
}

TEST_F(Catalog, AClockBefore1970StoresZero) {
  make_open("Early.quillstow");
  // One day before the epoch would be -86400 seconds; the stored time is held at 0 instead.
  ManualClock early(TimePoint(std::chrono::seconds(-86'400)));
  ASSERT_TRUE(refresh(early));
  EXPECT_EQ(jq(".payload.entries[0].last_seen"), "0\n");
}

}  // namespace
}  // namespace quillstow::catalog_dispatch
