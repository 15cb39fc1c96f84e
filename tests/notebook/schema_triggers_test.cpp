// The rules the notebook database keeps by itself: checks, keys, cascades and triggers, with
// the extended result codes and abort texts the stores map to their errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "schema_testing.hpp"

namespace quillstow::test {
namespace {

// Sends SQL to a freshly migrated database and checks what its constraints and triggers refuse,
// with exact codes and texts, and what they change on their own: child counts, blob reference
// counts, timestamps and cascaded rows. SetUp builds one small tree and three blobs, and the
// string helpers below produce statements that tests join with semicolons. Rows are stamped 1000
// by default, so a value near the present shows that a trigger wrote it. The endings a to d sort
// in tree order, which the ordered query results rely on.
const std::string root = "00000000-0000-7000-8000-00000000000a";
const std::string group = "00000000-0000-7000-8000-00000000000b";
const std::string page = "00000000-0000-7000-8000-00000000000c";
const std::string page2 = "00000000-0000-7000-8000-00000000000d";
// An `n` from 0 to 89 gives a 36-character id: id(1) ends in 111. These sort after the four fixed
// ids. id(99) is one character longer and serves just as a parent that does not exist.
std::string id(int n) { return "00000000-0000-7000-8000-0000000001" + std::to_string(10 + n); }
// `c` has to be a lowercase hexadecimal digit for the blobs table to accept the result.
std::string hash(char c) { return std::string(64, c); }

// An empty `parent` becomes SQL NULL, which makes the row a root. `created` fills both timestamps,
// so a later change of `updated_at` stands out. Siblings need different positions; a second child
// under the same parent cannot keep the default "80". There is no closing semicolon, so callers
// add one when joining statements.
std::string node(const std::string& id, const char* kind, const std::string& parent,
                 const std::string& name = "n", const std::string& position = "80",
                 std::int64_t created = 1000) {
  return "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) VALUES (" +
         sql_string(id) + ", '" + kind + "', " + (parent.empty() ? "NULL" : sql_string(parent)) + ", " +
         sql_string(name) + ", " + sql_string(position) + ", " + std::to_string(created) + ", " +
         std::to_string(created) + ")";
}

// `blob` picks the hash by its repeated character, and a blob row with that hash must already
// exist or the foreign key refuses the insert.
std::string instance(const std::string& id, const std::string& page_id, char blob,
                     const char* kind = "picture") {
  return "INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, "
         "schema_version, created_at, updated_at) VALUES (" +
         sql_string(id) + ", " + sql_string(page_id) + ", '" + kind + "', " + sql_string(hash(blob)) +
         ", 0, 0, 10, 10, 1, 1000, 1000)";
}

// A notebook with a root, a group under it, a page in the group and a page under the root,
// and three blobs.
class SchemaRules : public ::testing::Test {
 protected:
  // Parents come before their children because each insert is checked as it runs. `page2` sits at
  // "90" since the group already holds "80" under the root; `page` can use "80" again under the
  // group.
  void SetUp() override {
    ASSERT_TRUE(db.exec(node(root, "notebook", "") + ";" + node(group, "group", root) + ";" +
                        node(page, "page", group) + ";" + node(page2, "page", root, "p2", "90") + ";"));
    // Inserted without a reference count, which therefore starts at its default of 0.
    for (char c : {'a', 'b', 'c'}) {
      ASSERT_TRUE(db.exec("INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES (" +
                          sql_string(hash(c)) + ", 1, 1000, 1000)"));
    }
  }

  // The failure of `sql`, or a failure of the test when it succeeds.
  sqlite::Error failure(const std::string& sql) {
    // EXPECT is used below because a function that returns a value cannot use ASSERT.
    auto r = db.exec(sql);
    EXPECT_FALSE(r) << "accepted: " << sql;
    return r ? sqlite::Error{} : r.error();
  }

  // Whole seconds, so a trigger may stamp the very second a test started in; comparisons with it
  // use greater-or-equal.
  std::int64_t now() const { return static_cast<std::int64_t>(std::time(nullptr)); }

  ScratchDb db;
};

struct Refusal {
  std::string sql;
  int code;
  std::string message;
};

TEST_F(SchemaRules, NodeKindTriggersAbortWithTheirTexts) {
  // Each statement is refused and leaves no row behind, so id(1) can be used again from case to
  // case. The notebook under the root is given position "99" to keep clear of the occupied "80",
  // so that the kind trigger is what refuses it. The last case is valid in kind and fails on that
  // occupied position alone.
  const Refusal cases[] = {
      {node(id(1), "group", ""), SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: group requires parent"},
      {node(id(1), "page", ""), SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: page requires parent"},
      {node(id(1), "notebook", root, "n", "99"), SQLITE_CONSTRAINT_TRIGGER,
       "parent_kind_violation: notebook must be root"},
      {node(id(1), "page", page), SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: page is a leaf"},
      {node(id(1), "group", page), SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: page is a leaf"},
      // The kind trigger finds no parent kind; the foreign key refuses the row.
      {node(id(1), "page", id(99)), SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"},
      // The update wording differs from the insert wording.
      {"UPDATE nodes SET parent_id = NULL WHERE id = " + sql_string(group), SQLITE_CONSTRAINT_TRIGGER,
       "parent_kind_violation: non-notebook requires parent"},
      {"UPDATE nodes SET parent_id = " + sql_string(root) + " WHERE id = " + sql_string(root),
       SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: notebook must be root"},
      {"UPDATE nodes SET parent_id = " + sql_string(page2) + " WHERE id = " + sql_string(page),
       SQLITE_CONSTRAINT_TRIGGER, "parent_kind_violation: page is a leaf"},
      {"UPDATE nodes SET kind = 'notebook' WHERE id = " + sql_string(group), SQLITE_CONSTRAINT_TRIGGER,
       "parent_kind_violation: notebook must be root"},
      {node(id(1), "page", root, "n", "80"), SQLITE_CONSTRAINT_UNIQUE,
       "UNIQUE constraint failed: nodes.parent_id, nodes.position"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto e = failure(c.sql);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  // A second root is accepted, even with the root's key; naming `kind` without changing a
  // valid row passes the update trigger.
  EXPECT_TRUE(db.exec(node(id(2), "notebook", "", "second", "80")));
  EXPECT_TRUE(db.exec("UPDATE nodes SET kind = 'group' WHERE id = " + sql_string(group)));
  // Four rows from SetUp and the second root, so no refused insert left a row. The second root
  // could repeat "80" because SQLite treats NULL parents as distinct in a unique key.
  EXPECT_EQ(db.value("SELECT count(*) FROM nodes"), 5);
}

TEST_F(SchemaRules, NodeChecksBoundNamesAndKeys) {
  // 255 characters of two bytes each make 510 bytes. This name is accepted and one character more
  // is refused, which shows that the limit counts characters and not bytes.
  std::string two_byte_255;
  for (int i = 0; i < 255; ++i) two_byte_255 += "é";
  struct Case {
    std::string name;
    std::string position;
    bool accepted;
  } cases[] = {
      {two_byte_255, "01", true},
      {two_byte_255 + "é", "02", false},
      {"", "03", false},
      {"line\nfeed", "04", false},
      {"carriage\rreturn", "05", false},
      {"k", std::string(256, 'a'), true},
      {"k", std::string(257, 'b'), false},
      {"k", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Read before `n` is raised, so the trace shows the index of the case in the table, while the
    // row's id uses the next number.
    SCOPED_TRACE(std::to_string(n));
    auto r = db.exec(node(id(++n), "page", root, c.name, c.position));
    EXPECT_EQ(r.has_value(), c.accepted);
    if (!r) {
      EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_CHECK);
    }
  }
  // A name holding NUL cannot be written as an SQL literal; bind it.
  auto guard = db::lock_connection(db.conn());
  // The guard stays held to the end of the test, so what follows works on the statement directly
  // and not through db.exec, which takes the same lock.
  ASSERT_TRUE(guard);
  auto stmt = (*guard)->prepare(
      "INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) "
      "VALUES (?, 'page', ?, ?, 'ff', 1000, 1000)");
  ASSERT_TRUE(stmt);
  // The length of 8 keeps the NUL and the four letters after it; without it the name would be a
  // valid "nul".
  ASSERT_TRUE(stmt->bind_all(id(50), root, std::string("nul\0name", 8)));
  auto r = stmt->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_CHECK);
}

TEST_F(SchemaRules, ChildCountsFollowInsertMoveAndDelete) {
  // Prints the last character of each id with its count. At first the root `a` has the group and
  // page2, the group `b` has one page, and the pages have none.
  auto counts = [&] { return db.cli("SELECT substr(id, 36), child_count FROM nodes ORDER BY id;"); };
  EXPECT_EQ(counts(), "a|2\nb|1\nc|0\nd|0\n");
  // Inserting a child stamps the parent with the child's creation time.
  ASSERT_TRUE(db.exec(node(id(1), "page", group, "x", "90", 5000)));
  // 5000 is the value given to the child, so the stamp is not read from the clock.
  EXPECT_EQ(db.value("SELECT updated_at FROM nodes WHERE id = " + sql_string(group)), 5000);
  EXPECT_EQ(counts(), "a|2\nb|2\nc|0\nd|0\n1|0\n");

  // Taken first, because a move stamps by the clock, unlike the insert above.
  const auto before_move = now();
  ASSERT_TRUE(db.exec("UPDATE nodes SET parent_id = " + sql_string(root) +
                      ", position = 'a0' WHERE id = " + sql_string(id(1))));
  // The old parent goes from 2 to 1 and the new one from 2 to 3 in a single update.
  EXPECT_EQ(counts(), "a|3\nb|1\nc|0\nd|0\n1|0\n");
  // The smaller of the two stamps is tested, so both the old and the new parent must have been
  // touched.
  EXPECT_GE(db.value("SELECT min(updated_at) FROM nodes WHERE id IN (" + sql_string(root) + ", " +
                     sql_string(group) + ")"),
            before_move);
  // Naming the same parent again moves nothing.
  ASSERT_TRUE(db.exec("UPDATE nodes SET parent_id = parent_id"));
  EXPECT_EQ(counts(), "a|3\nb|1\nc|0\nd|0\n1|0\n");

  // Deleting the group takes its page along and lowers the root's count once.
  ASSERT_TRUE(db.exec("DELETE FROM nodes WHERE id = " + sql_string(group)));
  // Two rows went, but the root falls from 3 to 2, because the group was its direct child and the
  // page was not.
  EXPECT_EQ(counts(), "a|2\nd|0\n1|0\n");
}

TEST_F(SchemaRules, TouchTriggersKeepUpdatedAtCurrent) {
  // The rows below are created at 1000, so a stamp at or after this moment must come from a
  // trigger.
  const auto start = now();
  ASSERT_TRUE(db.exec(instance(id(1), page, 'a')));
  ASSERT_TRUE(db.exec("INSERT INTO groups (id, page_id, schema_version, created_at, updated_at) VALUES (" +
                      sql_string(id(2)) + ", " + sql_string(page) + ", 1, 1000, 1000)"));
  // One harmless change per table; `where` is used again to read back the same row.
  struct Update {
    std::string table;
    std::string where;
    std::string set;
  } updates[] = {
      {"nodes", "id = " + sql_string(page2), "name = 'renamed'"},
      {"canvas_instances", "id = " + sql_string(id(1)), "x = 5"},
      {"groups", "id = " + sql_string(id(2)), "settings = '{\"a\":1}'"},
      {"blobs", "hash = " + sql_string(hash('c')), "size_bytes = 2"},
  };
  for (const auto& u : updates) {
    SCOPED_TRACE(u.table);
    ASSERT_TRUE(db.exec("UPDATE " + u.table + " SET " + u.set + " WHERE " + u.where));
    EXPECT_GE(db.value("SELECT updated_at FROM " + u.table + " WHERE " + u.where), start);
  }
  // An update that sets `updated_at` itself is left alone.
  ASSERT_TRUE(db.exec("UPDATE nodes SET name = 'again', updated_at = 4242 WHERE id = " + sql_string(page2)));
  // 4242 lies far in the past, so a trigger that ran anyway would have replaced it with the
  // present time.
  EXPECT_EQ(db.value("SELECT updated_at FROM nodes WHERE id = " + sql_string(page2)), 4242);
}

// The clock was set back after rows were written: their `created_at` lies in the future. They
// stay editable, and children can still be added under them.
TEST_F(SchemaRules, RowsStampedInTheFutureStayEditable) {
  // One day ahead, in seconds.
  const auto future = now() + 86400;
  ASSERT_TRUE(db.exec(node(id(1), "group", root, "ahead", "f0", future)));
  ASSERT_TRUE(db.exec("INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES (" +
                      sql_string(hash('e')) + ", 1, " + std::to_string(future) + ", " +
                      std::to_string(future) + ")"));

  ASSERT_TRUE(db.exec("UPDATE nodes SET name = 'still editable' WHERE id = " + sql_string(id(1))));
  // The stamp stays at the creation time and does not fall back to the earlier present, so
  // `updated_at` is never below `created_at` here.
  EXPECT_EQ(db.value("SELECT updated_at FROM nodes WHERE id = " + sql_string(id(1))), future);
  // A child made now (earlier than its parent) under the future parent, then moved and removed.
  ASSERT_TRUE(db.exec(node(id(2), "page", id(1), "child", "80", now())));
  // Moving away and back touches the future parent once as the old parent and once as the new one.
  ASSERT_TRUE(db.exec("UPDATE nodes SET parent_id = " + sql_string(group) +
                      ", position = 'f1' WHERE id = " + sql_string(id(2))));
  ASSERT_TRUE(
      db.exec("UPDATE nodes SET parent_id = " + sql_string(id(1)) + " WHERE id = " + sql_string(id(2))));
  ASSERT_TRUE(db.exec("DELETE FROM nodes WHERE id = " + sql_string(id(2))));
  // Insert, two moves and a delete each touched this parent at an earlier clock time, yet the two
  // stamps are still equal.
  EXPECT_EQ(db.value("SELECT updated_at - created_at FROM nodes WHERE id = " + sql_string(id(1))), 0);
  EXPECT_EQ(db.value("SELECT child_count FROM nodes WHERE id = " + sql_string(id(1))), 0);

  // The blob's count moves with instances although its clock is ahead.
  ASSERT_TRUE(db.exec(instance(id(3), page, 'e')));
  ASSERT_TRUE(db.exec("DELETE FROM canvas_instances WHERE id = " + sql_string(id(3))));
  // The count went up to 1 and back to 0, and the stamp still equals the creation time a day
  // ahead.
  EXPECT_EQ(db.cli("SELECT refcount, updated_at = created_at FROM blobs WHERE hash = " +
                   sql_string(hash('e')) + ";"),
            "0|1\n");
}

TEST_F(SchemaRules, BlobCountsFollowTheInstancesThatUseThem) {
  // The second column is 1 while the blob is not marked deleted and 0 once `deleted_at` is set.
  auto blob = [&](char c) {
    return db.cli("SELECT refcount, deleted_at IS NULL FROM blobs WHERE hash = " + sql_string(hash(c)) + ";");
  };
  // Two pages use the same blob, so the count reaches 2.
  ASSERT_TRUE(db.exec(instance(id(1), page, 'a') + ";" + instance(id(2), page2, 'a')));
  EXPECT_EQ(blob('a'), "2|1\n");
  const auto start = now();
  ASSERT_TRUE(db.exec("DELETE FROM canvas_instances"));
  // Losing the last instance also marks the blob deleted; the row itself stays.
  EXPECT_EQ(blob('a'), "0|0\n");
  EXPECT_GE(db.value("SELECT deleted_at FROM blobs WHERE hash = " + sql_string(hash('a'))), start);
  EXPECT_GE(db.value("SELECT updated_at FROM blobs WHERE hash = " + sql_string(hash('a'))), start);
  // INDEXED BY makes SQLite report an error if it cannot use that index, so this checks that the
  // index exists and suits the query. All three blobs are at 0 here.
  EXPECT_EQ(db.cli("SELECT count(*) FROM blobs INDEXED BY blobs_gc_idx WHERE refcount = 0;"), "3\n");
  ASSERT_TRUE(db.exec(instance(id(3), page, 'a')));
  // Using the blob again clears the deletion mark as well as raising the count.
  EXPECT_EQ(blob('a'), "1|1\n");

  // A referenced blob row cannot go; an instance cannot name a missing blob.
  EXPECT_EQ(failure("DELETE FROM blobs WHERE hash = " + sql_string(hash('a'))).code,
            SQLITE_CONSTRAINT_FOREIGNKEY);
  // The hash is well formed but has no blob row, so the foreign key is what refuses it.
  EXPECT_EQ(failure(instance(id(4), page, 'f')).code, SQLITE_CONSTRAINT_FOREIGNKEY);

  // The blob is immutable per instance; writing the same hash again is allowed.
  auto e = failure("UPDATE canvas_instances SET source_hash = " + sql_string(hash('b')));
  // Blob `b` exists, so the refusal comes from the trigger and not from the foreign key.
  EXPECT_EQ(e.code, SQLITE_CONSTRAINT_TRIGGER);
  EXPECT_EQ(e.message, "canvas_instances.source_hash is immutable");
  EXPECT_TRUE(db.exec("UPDATE canvas_instances SET source_hash = " + sql_string(hash('a'))));
  EXPECT_EQ(blob('a'), "1|1\n");
  // Blob `b` was at 0 all along without being marked deleted: the mark comes from losing a last
  // instance, not from a count of 0.
  EXPECT_EQ(blob('b'), "0|1\n");

  // A count that drifted to 0 under a live instance refuses the delete instead of going negative.
  ASSERT_TRUE(db.exec("UPDATE blobs SET refcount = 0 WHERE hash = " + sql_string(hash('a'))));
  // Lowering the count would give 0 - 1 = -1, which the check refuses, and the whole delete fails
  // with it.
  e = failure("DELETE FROM canvas_instances");
  EXPECT_EQ(e.code, SQLITE_CONSTRAINT_CHECK);
  EXPECT_EQ(e.message, "CHECK constraint failed: refcount >= 0");
}

TEST_F(SchemaRules, BlobHashChecks) {
  // One digit short, one too long, an uppercase digit and a letter outside a to f. The last two
  // have the right length of 64, so their characters alone are at fault.
  const std::string bad[] = {std::string(63, 'a'), std::string(65, 'a'), "A" + std::string(63, 'a'),
                             "g" + std::string(63, 'a')};
  for (const auto& h : bad) {
    SCOPED_TRACE(h);
    EXPECT_EQ(failure("INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES (" +
                      sql_string(h) + ", 1, 0, 0)")
                  .code,
              SQLITE_CONSTRAINT_CHECK);
  }
}

TEST_F(SchemaRules, DeletingAPageTakesItsContentAlong) {
  // Three instances lie on the page to be deleted and one on page2. That sketch shares blob `a`
  // with the first instance, so it shows whether the cascade and the counts stop at the right
  // page.
  ASSERT_TRUE(db.exec(instance(id(1), page, 'a', "rich_text") + ";" + instance(id(2), page, 'b', "calendar") +
                      ";" + instance(id(3), page2, 'a', "sketch") + ";" +
                      instance(id(4), page, 'c', "spreadsheet")));
  // Two chains hang below the page: instance, event, attendee; and instance, dataset, then columns
  // and rows. The inserts without a column list depend on the order of the table's columns. The
  // event starts and ends at 10, so a length of zero is accepted.
  ASSERT_TRUE(db.exec(
      "INSERT INTO rich_text_instances VALUES (" + sql_string(id(1)) +
      ", '{}', 1, 1000, 1000);"
      "INSERT INTO sketch_instances VALUES (" +
      sql_string(id(3)) +
      ", '{}', 1, 1000, 1000);"
      "INSERT INTO calendar_events (id, instance_id, start_utc, end_utc, created_at, updated_at) VALUES (" +
      sql_string(id(5)) + ", " + sql_string(id(2)) +
      ", 10, 10, 1000, 1000);"
      "INSERT INTO calendar_event_attendees (id, event_id, ordinal, created_at, updated_at) VALUES (" +
      sql_string(id(6)) + ", " + sql_string(id(5)) +
      ", 0, 1000, 1000);"
      "INSERT INTO datasets (id, instance_id, source_kind, schema_version, created_at, updated_at) VALUES (" +
      sql_string(id(7)) + ", " + sql_string(id(4)) +
      ", 'editable', 1, 1000, 1000);"
      "INSERT INTO dataset_columns (id, dataset_id, col_key, position, created_at, updated_at) VALUES (" +
      sql_string(id(8)) + ", " + sql_string(id(7)) +
      ", 'c', 0, 1000, 1000);"
      "INSERT INTO dataset_rows (id, dataset_id, seq, created_at, updated_at) VALUES (" +
      sql_string(id(9)) + ", " + sql_string(id(7)) + ", 0, 1000, 1000);"));
  ASSERT_TRUE(db.exec("DELETE FROM nodes WHERE id = " + sql_string(page)));
  // The two remaining rows are the instance on page2 and its sketch; everything below the deleted
  // page is gone, down to the third level.
  EXPECT_EQ(
      db.cli("SELECT (SELECT count(*) FROM canvas_instances), (SELECT count(*) FROM rich_text_instances),"
             " (SELECT count(*) FROM sketch_instances), (SELECT count(*) FROM calendar_events),"
             " (SELECT count(*) FROM calendar_event_attendees), (SELECT count(*) FROM datasets),"
             " (SELECT count(*) FROM dataset_columns), (SELECT count(*) FROM dataset_rows);"),
      "1|0|1|0|0|0|0|0\n");
  // The count triggers also run for cascaded deletes: `a` falls from 2 to 1, while `b` and `c`
  // fall from 1 to 0.
  EXPECT_EQ(db.cli("SELECT substr(hash, 1, 1), refcount FROM blobs ORDER BY hash;"), "a|1\nb|0\nc|0\n");
}

TEST_F(SchemaRules, DeletingAGroupUngroupsItsInstancesAndDropsItsSubgroups) {
  // The instance is placed in the inner group while the outer one is deleted, so the effect has to
  // pass through two levels. The update needs no condition because there is a single instance.
  ASSERT_TRUE(db.exec(
      "INSERT INTO groups (id, page_id, parent_group_id, schema_version, created_at, updated_at) VALUES"
      " (" +
      sql_string(id(1)) + ", " + sql_string(page) +
      ", NULL, 1, 1000, 1000),"
      " (" +
      sql_string(id(2)) + ", " + sql_string(page) + ", " + sql_string(id(1)) + ", 1, 1000, 1000);" +
      instance(id(3), page, 'a') + ";UPDATE canvas_instances SET group_id = " + sql_string(id(2))));
  ASSERT_TRUE(db.exec("DELETE FROM groups WHERE id = " + sql_string(id(1))));
  // Both groups are gone, but the instance survives with its group cleared.
  EXPECT_EQ(db.cli("SELECT count(*) FROM groups; SELECT group_id IS NULL FROM canvas_instances;"), "0\n1\n");
}

TEST_F(SchemaRules, TableTagAndMetadataRules) {
  ASSERT_TRUE(db.exec(instance(id(1), page, 'a', "database")));
  const std::string dataset =
      "INSERT INTO datasets (id, instance_id, source_kind, schema_version, "
      "created_at, updated_at) VALUES (";
  ASSERT_TRUE(db.exec(dataset + sql_string(id(2)) + ", " + sql_string(id(1)) + ", 'csv', 1, 1000, 1000)"));
  // The id is new and the instance is the same, so an instance can have one dataset at most.
  EXPECT_EQ(failure(dataset + sql_string(id(3)) + ", " + sql_string(id(1)) + ", 'csv', 1, 1000, 1000)").code,
            SQLITE_CONSTRAINT_UNIQUE);

  const std::string row =
      "INSERT INTO dataset_rows (id, dataset_id, seq, cells, created_at, updated_at) VALUES (";
  int n = 10;
  // Cells must be a JSON object: an array, a number, text that is not JSON and a JSON string are
  // each refused, and the empty object below is accepted.
  for (const char* cells : {"[1]", "3", "not json", "\"text\""}) {
    SCOPED_TRACE(cells);
    EXPECT_EQ(failure(row + sql_string(id(++n)) + ", " + sql_string(id(2)) + ", 0, " + sql_string(cells) +
                      ", 1000, 1000)")
                  .code,
              SQLITE_CONSTRAINT_CHECK);
  }
  // Sequence number 0 is still free, since none of the refused rows was stored.
  EXPECT_TRUE(db.exec(row + sql_string(id(++n)) + ", " + sql_string(id(2)) + ", 0, '{}', 1000, 1000)"));

  const std::string tag = "INSERT INTO tags (id, name, name_folded, created_at, updated_at) VALUES (";
  ASSERT_TRUE(db.exec(tag + sql_string(id(20)) + ", 'Travel', 'travel', 1000, 1000)"));
  // The names differ in case but carry the same folded form, and uniqueness goes by that form. The
  // database does not fold the name here; the statement supplies both.
  EXPECT_EQ(failure(tag + sql_string(id(21)) + ", 'TRAVEL', 'travel', 1000, 1000)").code,
            SQLITE_CONSTRAINT_UNIQUE);
  ASSERT_TRUE(db.exec("INSERT INTO item_tags VALUES (" + sql_string(id(22)) + ", " + sql_string(id(20)) +
                      ", 'canvas', " + sql_string(id(1)) +
                      ", 1000);"
                      "INSERT INTO tag_aliases VALUES (" +
                      sql_string(id(23)) + ", 'Trips', 'trips', " + sql_string(id(20)) + ", 1000);"));
  // A new id does not help: the same tag on the same item is refused a second time.
  EXPECT_EQ(failure("INSERT INTO item_tags VALUES (" + sql_string(id(24)) + ", " + sql_string(id(20)) +
                    ", 'canvas', " + sql_string(id(1)) + ", 1000)")
                .code,
            SQLITE_CONSTRAINT_UNIQUE);
  // Removing a tag takes both its uses and its aliases along.
  ASSERT_TRUE(db.exec("DELETE FROM tags"));
  EXPECT_EQ(db.cli("SELECT (SELECT count(*) FROM item_tags), (SELECT count(*) FROM tag_aliases);"), "0|0\n");

  const std::string meta =
      "INSERT INTO item_meta (id, source_kind, source_id, key, created_at, updated_at) VALUES (";
  // Keys may have up to 255 characters: 256 is refused here and 255 accepted below.
  EXPECT_EQ(failure(meta + sql_string(id(30)) + ", 'canvas', 'x', " + sql_string(std::string(256, 'k')) +
                    ", 1000, 1000)")
                .code,
            SQLITE_CONSTRAINT_CHECK);
  EXPECT_TRUE(db.exec(meta + sql_string(id(31)) + ", 'canvas', 'x', " + sql_string(std::string(255, 'k')) +
                      ", 1000, 1000)"));
  // The insert gave no source, so `user` is the column's default.
  EXPECT_EQ(db.cli("SELECT source FROM item_meta;"), "user\n");

  // Instance kinds and anything in `lifecycle`.
  EXPECT_EQ(failure(instance(id(40), page, 'a', "video")).code, SQLITE_CONSTRAINT_CHECK);
  // Unlike `kind`, this column has no list of permitted values.
  EXPECT_TRUE(db.exec("UPDATE canvas_instances SET lifecycle = 'whatever'"));
}

}  // namespace
}  // namespace quillstow::test
