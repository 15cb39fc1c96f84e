/*
 * Tests the sketch and rich text documents attached to an instance: seeding, reading, replacing
 * and removal. A document is a row keyed by its instance, so it needs the instance first and can
 * be seeded once. The two kinds differ on a first write: setting a sketch creates a missing row,
 * setting a rich text refuses. Results are read back through the API and, for the stored rows,
 * through the sqlite3 shell. Calls that take a guard run under a lock the test holds; the others
 * get the connection itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "canvas/instance_docs.hpp"
#include "canvas/instances.hpp"
#include "content_db.hpp"

namespace quillstow {
namespace {

using test::ContentDb;

// The shell joins the columns with `|`, so the text `{}` at version 1 comes back as `{}|1`.
std::string doc_of(ContentDb& nb, const std::string& table, const std::string& id) {
  return nb.cli("SELECT data, schema_version FROM " + table + " WHERE instance_id = '" + id + "';");
}

// Compares the seeds character by character, then tries the refusals: a second seed, an unknown
// instance and a version of 0.
TEST(InstanceDocs, SeedsAreTheExactTexts) {
  ContentDb nb;
  auto sketch = nb.place("sketch");
  auto plain = nb.place("rich_text");
  auto heading = nb.place("rich_text");
  {
    // The inner block releases the guard before the calls below that are given the connection
    // itself.
    auto g = db::lock_connection(nb.conn()).value();
    ASSERT_TRUE(instance_docs::seed_sketch_doc(*g, sketch.id, 1));
  }
  ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(nb.conn(), plain.id, 1, false));
  ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(nb.conn(), heading.id, 1, true));
  EXPECT_EQ(doc_of(nb, "sketch_instances", sketch.id), R"({"v":1,"strokes":[]}|1)");
  EXPECT_EQ(doc_of(nb, "rich_text_instances", plain.id),
            R"({"type":"doc","content":[{"type":"paragraph"}]}|1)");
  EXPECT_EQ(doc_of(nb, "rich_text_instances", heading.id),
            R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1}}]}|1)");
  EXPECT_EQ(instance_docs::get_sketch_doc(nb.conn(), sketch.id).value(),
            (InstanceDoc{R"({"v":1,"strokes":[]})", 1}));

  // A second seed: the sketch has its own message, the rich text the engine's.
  auto g = db::lock_connection(nb.conn()).value();
  // 1555 is SQLite's extended code for a primary key violation.
  auto s2 = instance_docs::seed_sketch_doc(*g, sketch.id, 1);
  ASSERT_FALSE(s2);
  EXPECT_EQ(
      s2.error().message(),
      "sqlite constraint violation (extended_code=1555): sketch satellite already seeded for this instance");
  auto r2 = instance_docs::seed_rich_text_doc(*g, plain.id, 1, false);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is<fse::Sqlite>());
  EXPECT_NE(r2.error().message().find("UNIQUE constraint failed"), std::string::npos);
  const std::string ghost = uuid::new_v7();
  EXPECT_EQ(instance_docs::seed_sketch_doc(*g, ghost, 1).error().message(),
            "canvas instance not found: " + ghost);
  EXPECT_EQ(instance_docs::seed_rich_text_doc(*g, ghost, 1, true).error().message(),
            "canvas instance not found: " + ghost);
  // `heading` has no sketch row yet, so this is not the refusal of a second seed; the version
  // passed is 0.
  EXPECT_TRUE(instance_docs::seed_sketch_doc(*g, heading.id, 0).error().is<fse::Sqlite>());
}

TEST(InstanceDocs, SetSketchSeedsOnFirstWriteAndKeepsCreatedAt) {
  ContentDb nb;
  auto picture = nb.place("picture");
  // A missing document is a successful read with an empty value, not an error.
  EXPECT_FALSE(instance_docs::get_sketch_doc(nb.conn(), picture.id).value());
  ASSERT_TRUE(instance_docs::set_sketch_doc(nb.conn(), picture.id, R"({"v":1,"strokes":[1]})", 1));
  // Both times go back 50 seconds. Otherwise two writes within one second would leave equal times,
  // and neither a renewed `updated_at` nor an overwritten `created_at` could be noticed.
  nb.exec("UPDATE sketch_instances SET created_at = created_at - 50, updated_at = updated_at - 50");
  const std::string created = nb.cli("SELECT created_at FROM sketch_instances;");
  ASSERT_TRUE(instance_docs::set_sketch_doc(nb.conn(), picture.id, R"({"v":1,"strokes":[2]})", 1));
  EXPECT_EQ(nb.cli("SELECT count(*), data, created_at, updated_at > created_at FROM sketch_instances;"),
            "1|{\"v\":1,\"strokes\":[2]}|" + created + "|1");

  const std::string ghost = uuid::new_v7();
  auto bad = instance_docs::set_sketch_doc(nb.conn(), ghost, "{}", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "canvas instance not found: " + ghost);
  // A seed made inside a set that then fails does not survive.
  auto other = nb.place("sketch");
  auto zero = instance_docs::set_sketch_doc(nb.conn(), other.id, "{}", 0);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().is<fse::Sqlite>());
  // The one row is the picture's, from above.
  EXPECT_EQ(nb.cli("SELECT count(*) FROM sketch_instances;"), "1");
}

TEST(InstanceDocs, RichTextSetNeverSeedsAndDocsGoWithTheInstance) {
  ContentDb nb;
  auto text = nb.place("rich_text");
  // The instance exists but has no document, and the error still names the instance as not found.
  auto r = instance_docs::set_rich_text_doc(nb.conn(), text.id, "{}", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "canvas instance not found: " + text.id);
  EXPECT_EQ(nb.cli("SELECT count(*) FROM rich_text_instances;"), "0");
  EXPECT_FALSE(instance_docs::get_rich_text_doc(nb.conn(), text.id).value());

  ASSERT_TRUE(instance_docs::seed_rich_text_doc_locked(nb.conn(), text.id, 1, false));
  ASSERT_TRUE(instance_docs::set_rich_text_doc(nb.conn(), text.id, R"({"type":"doc"})", 2));
  EXPECT_EQ(instance_docs::get_rich_text_doc(nb.conn(), text.id).value(),
            (InstanceDoc{R"({"type":"doc"})", 2}));
  {
    auto g = db::lock_connection(nb.conn()).value();
    EXPECT_EQ(
        instance_docs::update_rich_text_doc(*g, uuid::new_v7(), "{}", 1).error().is<fse::InstanceNotFound>(),
        true);
    // `text` has no sketch row, so a plain update finds nothing to change, unlike
    // `set_sketch_doc`, which would seed one.
    EXPECT_EQ(instance_docs::update_sketch_doc(*g, text.id, "{}", 1).error().is<fse::InstanceNotFound>(),
              true);
  }
  // A stored version outside the unsigned 32-bit range reads as 0.
  nb.exec("UPDATE rich_text_instances SET schema_version = 4294967296");
  EXPECT_EQ(instance_docs::get_rich_text_doc(nb.conn(), text.id).value()->schema_version, 0u);

  auto ro = nb.read_only();
  // The read-only handle shares the database: reading still works, and the three writes below are
  // refused.
  EXPECT_TRUE(instance_docs::get_rich_text_doc(ro, text.id).value());
  EXPECT_TRUE(instance_docs::set_rich_text_doc(ro, text.id, "{}", 1).error().is<fse::ReadOnlyBundle>());
  EXPECT_TRUE(instance_docs::set_sketch_doc(ro, text.id, "{}", 1).error().is<fse::ReadOnlyBundle>());
  EXPECT_TRUE(
      instance_docs::seed_rich_text_doc_locked(ro, text.id, 1, false).error().is<fse::ReadOnlyBundle>());

  ASSERT_TRUE(instances::delete_in_txn(nb.conn(), text.id));
  EXPECT_EQ(nb.cli("SELECT count(*) FROM rich_text_instances;"), "0");
}

}  // namespace
}  // namespace quillstow
