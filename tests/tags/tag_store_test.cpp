// The tag store with aliases, renaming and merging, on a real notebook database; the stored rows
// are read back with the sqlite3 shell.
#include "tags/tag_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tag_db.hpp"
#include "tags/item_meta.hpp"
#include "tags/tag_aliases.hpp"

namespace quillstow {
namespace {

using test::TagDb;

// Tests act through the store's functions on db() and check the outcome through the sqlite3 shell.
// That second connection sees committed changes only, so the expected rows also prove that an
// operation finished its transaction.
class TagStore : public TagDb {
 protected:
  // Returns the new tag's id, which the other store calls take instead of a name. A failure is
  // recorded with its message, and the empty id then makes later steps fail visibly.
  std::string create(const std::string& name) {
    auto t = tags::create_or_get(db(), name);
    EXPECT_TRUE(t) << name << ": " << t.error().message();
    return t ? t->id : "";
  }
  // Applications of tag `t` and one metadata row each for the items node n0, n1, ...
  void seed(const std::string& t, int n) {
    // Writes the rows directly, without the store's checks, and puts them in one transaction so
    // that hundreds of inserts do not each cost a commit.
    exec("BEGIN");
    for (int i = 0; i < n; ++i) {
      std::string item = "'node', 'n" + std::to_string(i) + "'";
      // 28 filler characters and eight digits give unique ids of 36 characters, the length of the
      // ids the store creates. Starting at 10000000 keeps the width constant for the counts used
      // here.
      exec("INSERT INTO item_tags VALUES ('" + std::string(28, 'x') + std::to_string(10000000 + i) + "', '" +
           t + "', " + item + ", 1)");
      exec(
          "INSERT INTO item_meta(id, source_kind, source_id, key, value_text, created_at, updated_at) VALUES "
          "('" +
          std::string(28, 'y') + std::to_string(10000000 + i) + "', " + item + ", 'k', 'v', 1, 1)");
    }
    exec("COMMIT");
  }
  // Tags, aliases (with their tag's name) and applications (with the tag's name), by name.
  std::string state() const {
    // The first column names the table, and the ordering by fold makes the text comparable as a
    // whole. The inner joins leave out a row whose tag is gone, so such orphans need the separate
    // foreign key check at the end of the scenario.
    return cli(
        "SELECT 'tag', name, name_folded FROM tags ORDER BY name_folded;"
        "SELECT 'alias', a.alias_name, a.alias_folded, t.name FROM tag_aliases a JOIN tags t ON t.id = "
        "a.tag_id "
        "ORDER BY a.alias_folded;"
        "SELECT 'applied', t.name, it.source_kind, it.source_id FROM item_tags it JOIN tags t ON t.id = "
        "it.tag_id "
        "ORDER BY t.name_folded, it.source_kind, it.source_id;");
  }
};

// One scenario through create, alias, rename, merge and delete; after each step the stored rows
// must be exactly these.
TEST_F(TagStore, ScenarioVerifiedOnTheStoredRows) {
  std::map<std::string, std::string> id;  // by the name the tag was created with
  // `what` is more than a label: it is also the key under which the expected refusal is looked up,
  // so the two texts have to match exactly.
  struct Step {
    std::string what;
    std::function<std::string()> run;  // "" on success, else the error message
    std::string rows;
  };
  // Reduces results with different value types to the same string form, "" or the message. It
  // drops the value, so steps that care about the returned tag or counts compare them on their
  // own.
  auto err = [](const auto& r) { return r ? std::string() : r.error().message(); };
  // The steps form a chain, each starting from the rows the one before left, so they cannot be
  // reordered or run alone. The lambdas capture `id` by reference and read it when they run, after
  // the creating steps have filled it.
  const std::vector<Step> steps = {
      {"create Work",
       [&] {
         id["Work"] = create("Work");
         return std::string();
       },
       "tag|Work|work\n"},
      {"create WORK finds Work",
       [&] {
         // "  WORK " is trimmed and folded to "work", which finds the existing tag. The name stays
         // "Work", because finding a tag does not respell it.
         auto t = tags::create_or_get(db(), "  WORK ");
         return t && t->id == id["Work"] && t->name == "Work" ? "" : "wrong tag";
       },
       "tag|Work|work\n"},
      {"create Jöb",
       [&] {
         id["Job"] = create("Jöb");
         return std::string();
       },
       "tag|Jöb|job\ntag|Work|work\n"},
      {"alias Office for Work", [&] { return err(tags::create_alias(db(), " Office ", id["Work"])); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\n"},
      {"alias offiCE for Jöb collides", [&] { return err(tags::create_alias(db(), "offiCE", id["Job"])); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\n"},
      {"alias JOB for Work collides with a tag name",
       [&] { return err(tags::create_alias(db(), "JOB", id["Work"])); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\n"},
      {"alias work for Work collides with its own name",
       [&] { return err(tags::create_alias(db(), "work", id["Work"])); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\n"},
      {"create OFFICE finds Work through the alias",
       [&] {
         auto t = tags::create_or_get(db(), "OFFICE");
         return t && t->id == id["Work"] ? "" : "wrong tag";
       },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\n"},
      {"apply",
       [&] {
         // n2 gets both tags on purpose. The later merge then meets one application it can move,
         // i1, and one the winner already has, n2.
         for (auto [tag, kind, item] : {std::tuple{"Work", "node", "n1"},
                                        {"Work", "node", "n2"},
                                        {"Job", "node", "n2"},
                                        {"Job", "instance", "i1"}}) {
           auto r = tags::apply(db(), id[tag], kind, item);
           if (!r || !*r) return std::string("apply failed");
         }
         return std::string();
       },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\napplied|Jöb|instance|i1\napplied|Jöb|node|n2\n"
       "applied|Work|node|n1\napplied|Work|node|n2\n"},
      {"rename Jöb to Office collides with Work's alias",
       [&] { return err(tags::rename(db(), id["Job"], "Office")); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\napplied|Jöb|instance|i1\napplied|Jöb|node|n2\n"
       "applied|Work|node|n1\napplied|Work|node|n2\n"},
      {"rename Jöb to work collides with Work", [&] { return err(tags::rename(db(), id["Job"], "work")); },
       "tag|Jöb|job\ntag|Work|work\nalias|Office|office|Work\napplied|Jöb|instance|i1\napplied|Jöb|node|n2\n"
       "applied|Work|node|n1\napplied|Work|node|n2\n"},
      {"rename Work to its own alias OFFICE",
       [&] {
         // A tag may take over its own alias as its name. The alias row disappears, as otherwise
         // "office" would be both a tag name and an alias.
         auto t = tags::rename(db(), id["Work"], "OFFICE");
         return !t ? t.error().message() : t->id == id["Work"] && t->name == "OFFICE" ? "" : "wrong tag";
       },
       "tag|Jöb|job\ntag|OFFICE|office\napplied|Jöb|instance|i1\napplied|Jöb|node|n2\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"rename Jöb to JOB (same fold)", [&] { return err(tags::rename(db(), id["Job"], "JOB")); },
       "tag|JOB|job\ntag|OFFICE|office\napplied|JOB|instance|i1\napplied|JOB|node|n2\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"alias Gig for JOB", [&] { return err(tags::create_alias(db(), "Gig", id["Job"])); },
       "tag|JOB|job\ntag|OFFICE|office\nalias|Gig|gig|JOB\napplied|JOB|instance|i1\napplied|JOB|node|n2\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"merge JOB into OFFICE",
       [&] {
         // The first id is merged away and the second stays. i1 moves, n2 was on both tags, Gig
         // changes owner and no alias is dropped, which gives 1, 1, 1, 0. JOB becomes an alias of
         // OFFICE too, but is not part of the alias count.
         auto c = tags::merge(db(), id["Job"], id["Work"]);
         if (!c) return c.error().message();
         return *c == tags::MergeCounts{1, 1, 1, 0} ? std::string() : std::string("wrong counts");
       },
       "tag|OFFICE|office\nalias|Gig|gig|OFFICE\nalias|JOB|job|OFFICE\napplied|OFFICE|instance|i1\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"create job finds OFFICE",
       [&] {
         // After a merge the retired name leads to the winner, so creating it again does not bring
         // the old tag back.
         auto t = tags::create_or_get(db(), "job");
         return t && t->id == id["Work"] ? "" : "wrong tag";
       },
       "tag|OFFICE|office\nalias|Gig|gig|OFFICE\nalias|JOB|job|OFFICE\napplied|OFFICE|instance|i1\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"delete alias GIG",
       [&] {
         auto r = tags::delete_alias(db(), " GIG");
         return r && *r ? "" : "not removed";
       },
       "tag|OFFICE|office\nalias|JOB|job|OFFICE\napplied|OFFICE|instance|i1\n"
       "applied|OFFICE|node|n1\napplied|OFFICE|node|n2\n"},
      {"delete OFFICE", [&] { return err(tags::delete_tag(db(), id["Work"])); }, ""},
      {"delete OFFICE again", [&] { return err(tags::delete_tag(db(), id["Work"])); }, ""},
  };
  // Steps missing from this map must succeed. The last message is incomplete because it ends in an
  // id generated at run time, which the loop appends.
  const std::map<std::string, std::string> refusals = {
      {"alias offiCE for Jöb collides", "folded-name collision: office"},
      {"alias JOB for Work collides with a tag name", "folded-name collision: job"},
      {"alias work for Work collides with its own name", "folded-name collision: work"},
      {"rename Jöb to Office collides with Work's alias", "folded-name collision: office"},
      {"rename Jöb to work collides with Work", "folded-name collision: work"},
      {"delete OFFICE again", "tag not found: "},
  };
  for (const auto& step : steps) {
    std::string outcome = step.run();
    auto refusal = refusals.find(step.what);
    if (refusal == refusals.end()) {
      EXPECT_EQ(outcome, "") << step.what;
    } else {
      std::string want = refusal->second;
      if (want == "tag not found: ") want += id["Work"];
      EXPECT_EQ(outcome, want) << step.what;
    }
    // For a refused step the expected rows repeat those of the step before, so this also proves
    // that the refusal changed nothing.
    EXPECT_EQ(state(), step.rows) << step.what;
    EXPECT_FALSE(db().in_transaction()) << step.what;
  }
  // Nothing refers to a deleted tag, and nothing was left half-written.
  EXPECT_EQ(cli("PRAGMA foreign_key_check; SELECT count(*) FROM tags; SELECT count(*) FROM tag_aliases;"),
            "0\n0\n");
}

TEST_F(TagStore, CreateReturnsTheExistingRowUntouched) {
  std::string id = create("work");
  // Times far in the past make a stray update visible. With the real clock, a rewrite within the
  // same second would leave the same value.
  exec("UPDATE tags SET created_at = 1000, updated_at = 1000");
  auto t = tags::create_or_get(db(), "Work");
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (tags::TagDto{id, "work", "work", std::nullopt, std::nullopt}));
  EXPECT_EQ(cli("SELECT count(*), updated_at FROM tags;"), "1|1000\n");
  // Colour and description are never written, only returned.
  exec("UPDATE tags SET color = '#ff0000', description = 'd'");
  EXPECT_EQ(tags::create_or_get(db(), "WORK")->color, "#ff0000");
  // A new tag: version-7 id, trimmed name, the fold, times from the database.
  auto n = tags::create_or_get(db(), "\u3000Caf\u00E9 Cr\u00E8me\t");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->id.size(), 36u);
  EXPECT_EQ(n->id[14], '7');
  // The comparisons are done in SQL, so the shell prints 1 for each that holds. The ideographic
  // space and the tab around the name are trimmed, the space inside it stays.
  EXPECT_EQ(
      cli("SELECT name, name_folded, created_at = updated_at, abs(created_at - unixepoch()) < 5 FROM tags "
          "WHERE id = '" +
          n->id + "';"),
      "Caf\u00E9 Cr\u00E8me|cafe creme|1|1\n");
  auto bad = tags::create_or_get(db(), "a//b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid tag/metadata input: empty '/' path segment");
}

TEST_F(TagStore, ApplyAndRemove) {
  std::string t = create("t");
  EXPECT_EQ(tags::apply(db(), t, "node", "n1"), true);
  // Applying a tag twice is no error: the second call returns false and adds no row, as the count
  // of 1 below confirms.
  EXPECT_EQ(tags::apply(db(), t, "node", "n1"), false);
  auto counts = tags::list_with_counts(db());
  ASSERT_TRUE(counts);
  ASSERT_EQ(counts->size(), 1u);
  EXPECT_EQ(counts->front().application_count, 1);

  struct Refusal {
    std::string tag, kind, item, message;
  };
  // The kind has to match exactly: neither "Node" nor "node " is accepted. An item id of blanks is
  // refused even though ids are otherwise not trimmed.
  const Refusal refusals[] = {
      {t, "Node", "n1", "unknown taggable source_kind: Node"},
      {t, "node ", "n1", "unknown taggable source_kind: node "},
      {t, "canvas", "   ", "invalid tag/metadata input: source_id is blank"},
      {t, "node", "", "invalid tag/metadata input: source_id is blank"},
      {"no-such-tag", "node", "n1", "tag not found: no-such-tag"},
      {"no-such-tag", "Node", "n1", "unknown taggable source_kind: Node"},  // the item is checked first
  };
  for (const auto& r : refusals) {
    auto a = tags::apply(db(), r.tag, r.kind, r.item);
    ASSERT_FALSE(a) << r.message;
    EXPECT_EQ(a.error().message(), r.message);
  }
  EXPECT_EQ(cli("SELECT count(*) FROM item_tags;"), "1\n");

  // The id is stored exactly as received.
  EXPECT_EQ(tags::apply(db(), t, "dataset_row", " r1"), true);
  // The lookup does not trim either, so "r1" and " r1" are two different items.
  EXPECT_EQ(tags::tags_of_item(db(), "dataset_row", "r1")->size(), 0u);
  EXPECT_EQ(tags::tags_of_item(db(), "dataset_row", " r1")->size(), 1u);
  EXPECT_EQ(cli("SELECT quote(source_id) FROM item_tags WHERE source_kind = 'dataset_row';"), "' r1'\n");

  EXPECT_EQ(tags::remove(db(), t, "node", "n2"), false);
  // Unlike apply, remove does not object to an unknown tag, it just has nothing to remove. The
  // source kind is checked in both.
  EXPECT_EQ(tags::remove(db(), "nope", "node", "n1"), false);
  EXPECT_EQ(tags::remove(db(), t, "node", "n1"), true);
  EXPECT_EQ(tags::remove(db(), t, "node", "n1"), false);
  EXPECT_EQ(tags::remove(db(), t, "Node", "n1").error().message(), "unknown taggable source_kind: Node");
  EXPECT_EQ(cli("SELECT source_kind, source_id FROM item_tags;"), "dataset_row| r1\n");
}

TEST_F(TagStore, ListingsInByteOrderOfTheFolds) {
  // The names are chosen so that sorting by the stored name would differ: "Zulu" would come first
  // and "Été" last, while their folds "zulu" and "ete" come last and third.
  for (const char* name : {"zeta", "\u00C9t\u00E9", "alpha", "Zulu", "beta"}) create(name);
  // The result holds an optional, so there are two layers to unwrap: the call may fail, or succeed
  // and find no tag.
  std::string alpha = tags::find_by_folded(db(), "alpha")->value().id;
  std::string zeta = tags::find_by_folded(db(), "zeta")->value().id;
  // The applications are added out of order, so the listing has to sort them itself, by kind and
  // then by id.
  tags::apply(db(), zeta, "node", "b");
  tags::apply(db(), zeta, "instance", "a");
  tags::apply(db(), zeta, "node", "a");
  tags::apply(db(), alpha, "node", "a");
  auto all = tags::list_with_counts(db());
  ASSERT_TRUE(all);
  std::string listed;
  for (const auto& t : *all) listed += t.tag.name_folded + "=" + std::to_string(t.application_count) + " ";
  // Tags without applications are listed with 0. A plain join against item_tags would lose beta,
  // ete and zulu.
  EXPECT_EQ(listed, "alpha=1 beta=0 ete=0 zeta=3 zulu=0 ");
  auto items = tags::items_of_tag(db(), zeta);
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<tags::ItemRef>{{"instance", "a"}, {"node", "a"}, {"node", "b"}}));
  EXPECT_TRUE(tags::items_of_tag(db(), "unknown")->empty());
  auto of_a = tags::tags_of_item(db(), "node", "a");
  ASSERT_TRUE(of_a);
  ASSERT_EQ(of_a->size(), 2u);
  EXPECT_EQ((*of_a)[0].name, "alpha");
  EXPECT_EQ((*of_a)[1].name, "zeta");
}

// Both tags have an alias and share one item, so a deletion that matched by item instead of by tag
// would also take b's application.
TEST_F(TagStore, DeleteTakesApplicationsAndAliasesAlong) {
  std::string a = create("a"), b = create("b");
  ASSERT_TRUE(tags::create_alias(db(), "a2", a));
  ASSERT_TRUE(tags::create_alias(db(), "b2", b));
  tags::apply(db(), a, "node", "1");
  tags::apply(db(), b, "node", "1");
  ASSERT_TRUE(tags::delete_tag(db(), a));
  EXPECT_EQ(state(), "tag|b|b\nalias|b2|b2|b\napplied|b|node|1\n");
  auto again = tags::delete_tag(db(), a);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), TagError(TagError::TagNotFound{a}));
}

TEST_F(TagStore, PurgeRunsChunksOfFourHundredFiftyInOneTransaction) {
  std::string t = create("t");
  std::vector<tags::ItemRef> items;
  // 451 nodes and the bogus entry make 452 items, split into chunks of 450 and 2. The seed also
  // has 452 rows, but its last, n451, is not in the list and has to survive.
  for (int i = 0; i < 451; ++i) items.push_back({"node", "n" + std::to_string(i)});
  items.push_back({"bogus", "whatever"});  // not checked; matches nothing
  seed(t, 452);

  log_statements();
  auto counts = tags::purge_items(db(), std::span(items).first(452));
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(*counts, (tags::PurgeCounts{451, 451}));
  // BEGIN, two deletes for each of the two chunks, and COMMIT. A transaction per chunk would give
  // more statements and could leave a purge half done.
  ASSERT_EQ(statements().size(), 6u);
  EXPECT_EQ(statements()[0], "BEGIN IMMEDIATE");
  EXPECT_TRUE(statements()[1].starts_with(
      "DELETE FROM item_tags WHERE (source_kind, source_id) IN (SELECT column1, column2 FROM (VALUES (?, ?), "
      "(?, ?)"));
  // 450 items with two parameters each, kind and id, make 900 placeholders.
  EXPECT_EQ(std::count(statements()[1].begin(), statements()[1].end(), '?'), 900);
  EXPECT_TRUE(
      statements()[2].starts_with("DELETE FROM item_meta WHERE (source_kind, source_id) IN (SELECT column1, "
                                  "column2 FROM (VALUES (?, ?)"));
  // The second chunk holds n450 and the bogus entry. Its statement is built for exactly two pairs
  // and not padded to the full chunk size.
  EXPECT_EQ(
      statements()[3],
      "DELETE FROM item_tags WHERE (source_kind, source_id) IN (SELECT column1, column2 FROM (VALUES (?, ?), "
      "(?, ?)))");
  EXPECT_EQ(
      statements()[4],
      "DELETE FROM item_meta WHERE (source_kind, source_id) IN (SELECT column1, column2 FROM (VALUES (?, ?), "
      "(?, ?)))");
  EXPECT_EQ(statements()[5], "COMMIT");
  EXPECT_EQ(cli("SELECT source_id FROM item_tags; SELECT source_id FROM item_meta;"), "n451\nn451\n");

  log_statements();
  // An empty list returns zero counts without opening a transaction, so it does not have to wait
  // for the write lock.
  EXPECT_EQ(tags::purge_items(db(), {}), (tags::PurgeCounts{0, 0}));
  EXPECT_TRUE(statements().empty());
}

TEST_F(TagStore, AFailingChunkRollsTheWholePurgeBack) {
  std::string t = create("t");
  std::vector<tags::ItemRef> items;
  for (int i = 0; i < 460; ++i) items.push_back({"node", "n" + std::to_string(i)});
  seed(t, 460);
  // n455 falls in the second chunk, items 450 to 459, so the first chunk's deletes have already
  // run when the trigger fires. ABORT undoes just the failing statement, and the purge has to roll
  // back the rest itself.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON item_tags WHEN old.source_id = 'n455' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto r = tags::purge_items(db(), items);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tags sqlite error: refused by test");
  EXPECT_FALSE(db().in_transaction());
  // Both tables must be complete again, including the 450 items of the first chunk.
  EXPECT_EQ(cli("SELECT count(*) FROM item_tags; SELECT count(*) FROM item_meta;"), "460\n460\n");
}

TEST_F(TagStore, AWriterHoldingTheDatabaseMakesChangesFailCleanly) {
  std::string t = create("t"), u = create("u");
  // SQLite retries for this many milliseconds before it reports a lock, so a short wait keeps the
  // three expected failures quick.
  exec("PRAGMA busy_timeout = 50");
  // Another connection holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything. A plain BEGIN would
  // take no lock yet, and the calls below would succeed.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto created = tags::create_or_get(db(), "new");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "tags sqlite error: database is locked");
  EXPECT_FALSE(tags::apply(db(), t, "node", "1"));
  EXPECT_FALSE(tags::merge(db(), t, u));
  EXPECT_FALSE(db().in_transaction());
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The same connection works again once the lock is gone, so the failed calls left nothing behind
  // that blocks it.
  EXPECT_EQ(tags::apply(db(), t, "node", "1"), true);
}

TEST_F(TagStore, AliasesBelongToOneTagAndGoByAnySpelling) {
  std::string a = create("A"), b = create("B");
  ASSERT_TRUE(tags::create_alias(db(), "Job", a));
  EXPECT_EQ(tags::create_or_get(db(), "JOB")->id, a);
  // "jÖB" folds to "job" like the alias of A. An alias belongs to one tag across the whole store,
  // so B cannot have it as well.
  auto dup = tags::create_alias(db(), "j\u00D6B", b);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "folded-name collision: job");
  EXPECT_EQ(tags::create_alias(db(), "x", "missing").error().message(), "tag not found: missing");
  EXPECT_EQ(tags::create_alias(db(), "\u0301", a).error().message(),
            "invalid tag/metadata input: name folds to empty");
  ASSERT_TRUE(tags::create_alias(db(), "Zed", a));
  EXPECT_EQ(*tags::list_aliases(db(), a), (std::vector<tags::AliasDto>{{"Job", "job"}, {"Zed", "zed"}}));
  EXPECT_TRUE(tags::list_aliases(db(), "missing")->empty());

  log_statements();
  // A name that is blank or folds to nothing cannot be an alias, so the answer is false, not an
  // error, and the empty statement log shows that the database is not asked.
  EXPECT_EQ(tags::delete_alias(db(), " \t "), false);
  EXPECT_EQ(tags::delete_alias(db(), "\u0301"), false);
  EXPECT_TRUE(statements().empty());
  EXPECT_EQ(tags::delete_alias(db(), "job"), true);
  EXPECT_EQ(tags::delete_alias(db(), "job"), false);
  EXPECT_EQ(tags::delete_alias(db(), "a"), false);  // a tag's name is no alias
  EXPECT_EQ(cli("SELECT name FROM tags ORDER BY 1; SELECT alias_name FROM tag_aliases;"), "A\nB\nZed\n");
}

TEST_F(TagStore, RenameLeavesNoTraceOfTheOldName) {
  std::string w = create("work");
  ASSERT_TRUE(tags::create_alias(db(), "Labour", w));
  // The new name has the same fold as the tag's own, which must not count as a collision. Just the
  // spelling changes.
  auto same = tags::rename(db(), w, "Work");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id, w);
  EXPECT_EQ(same->name, "Work");
  auto r = tags::rename(db(), w, "Job");
  ASSERT_TRUE(r);
  // The old name is neither a tag name nor an alias after the rename. Here rename differs from
  // merge, which keeps the loser's name as an alias.
  EXPECT_EQ(*tags::find_by_folded(db(), "work"), std::nullopt);
  EXPECT_FALSE(tags::resolve_alias(db(), "work")->has_value());
  EXPECT_EQ(tags::find_by_folded(db(), "job")->value().id, w);
  EXPECT_EQ(tags::rename(db(), "missing", "x").error().message(), "tag not found: missing");
  EXPECT_EQ(tags::rename(db(), w, " ").error().message(), "invalid tag/metadata input: name is blank");
  // Other aliases stay with the renamed tag. The times are compared with >= because creation and
  // rename can fall in the same second.
  EXPECT_EQ(cli("SELECT name, name_folded, updated_at >= created_at FROM tags; SELECT alias_name FROM "
                "tag_aliases;"),
            "Job|job|1\nLabour\n");
}

TEST_F(TagStore, MergeCountsAndChecks) {
  std::string l = create("L"), w = create("W");
  ASSERT_TRUE(tags::apply(db(), l, "node", "1"));
  ASSERT_TRUE(tags::apply(db(), l, "node", "2"));
  ASSERT_TRUE(tags::apply(db(), w, "node", "2"));
  ASSERT_TRUE(tags::create_alias(db(), "l-alias", l));
  // Sets the winner's times back, so that an update made by the merge would show as a value other
  // than 1000.
  exec("UPDATE tags SET updated_at = 1000, created_at = 1000 WHERE id = '" + w + "'");
  auto c = tags::merge(db(), l, w);
  ASSERT_TRUE(c) << c.error().message();
  // Item 1 moves, item 2 was on both tags and stays there once, and l-alias changes owner. The
  // alias made from the loser's name L is not counted.
  EXPECT_EQ(*c, (tags::MergeCounts{1, 1, 1, 0}));
  EXPECT_EQ(state(), "tag|W|w\nalias|L|l|W\nalias|l-alias|l-alias|W\napplied|W|node|1\napplied|W|node|2\n");
  EXPECT_EQ(cli("SELECT updated_at FROM tags;"), "1000\n");  // the winner itself is unchanged

  log_statements();
  // Merging a tag into itself is refused before any statement runs. Carrying it out would remove
  // the tag that is meant to stay.
  EXPECT_EQ(tags::merge(db(), w, w).error().message(), "cannot merge a tag into itself");
  EXPECT_TRUE(statements().empty());
  // With both ids unknown the message names the loser, so that one is checked first.
  EXPECT_EQ(tags::merge(db(), "lost", "gone").error().message(), "tag not found: lost");
  EXPECT_EQ(tags::merge(db(), w, "gone").error().message(), "tag not found: gone");
  EXPECT_FALSE(db().in_transaction());
}

TEST_F(TagStore, MergeDropsALoserAliasThatNamesTheWinner) {
  // Only a database written outside these rules can hold such an alias; the merge still ends
  // with one name space.
  std::string l = create("L"), w = create("W");
  // The alias folds to "w", the winner's own name, and create_alias would refuse it as a
  // collision. The direct insert goes past that check.
  exec("INSERT INTO tag_aliases VALUES ('" + std::string(36, 'a') + "', 'w', 'w', '" + l + "', 1)");
  auto c = tags::merge(db(), l, w);
  ASSERT_TRUE(c);
  // Moving this alias to W would make "w" both its name and its alias, so it is dropped and
  // counted in the last field. The new alias L leaves the other counts at 0.
  EXPECT_EQ(*c, (tags::MergeCounts{0, 0, 0, 1}));
  EXPECT_EQ(state(), "tag|W|w\nalias|L|l|W\n");
}

TEST_F(TagStore, PurgeAlsoEmptiesMetadata) {
  ASSERT_TRUE(item_meta::set(db(), "node", "a", "place", MetaValueDto{MetaValueDto::Text{"Paris"}}, "user"));
  ASSERT_TRUE(item_meta::set(db(), "node", "b", "place", MetaValueDto{MetaValueDto::Text{"Rome"}}, "user"));
  std::vector<tags::ItemRef> items = {{"node", "a"}};
  // The item has metadata but no tags, so the two counts differ, which shows that the second one
  // is for metadata.
  EXPECT_EQ(tags::purge_items(db(), items), (tags::PurgeCounts{0, 1}));
  EXPECT_EQ(cli("SELECT source_id FROM item_meta;"), "b\n");
}

}  // namespace
}  // namespace quillstow
