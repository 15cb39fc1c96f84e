/*
 * Exercises archiving, exporting and retrieving nodes against a real notebook database and a real
 * .archive folder. Archiving writes the subtree to a sidecar named after the node and then marks
 * that node's own row; retrieving clears the mark and removes the sidecar if it can be verified;
 * exporting writes a time-stamped copy and leaves the rows alone. The tests compare three traces
 * of each operation: the row in nodes, the files in the folder and the captured log events.
 * Because captured collects across calls, tests clear it after their set-up and just before the
 * step whose events they compare.
 */
#include "notebook/node_archive_ops.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "nodes_fixture.hpp"
#include "notebook/archive_sidecar.hpp"
#include "notebook/node_archive.hpp"

namespace quillstow::test {
namespace {

using node_archive::ArchivedNode;

// The archive folder is passed to every operation as an argument, so a test can put a link or a
// plain file in its place.
class NodeArchive : public NodesTest {
 protected:
  // Only a path: the folder appears with the first archive or export, which lets a test place
  // something else there beforehand.
  fs::path archive_dir() const { return dir / ".archive"; }
  fs::path sidecar(const std::string& id) const { return archive_dir() / (id + ".tar.gz"); }

  // The defaults form a valid pair, since a note is accepted with the reason Other but refused
  // with Wrong.
  std::expected<NodeRow, FileServiceError> archive(const std::string& id,
                                                   ArchiveReason reason = ArchiveReason::Wrong,
                                                   std::optional<std::string> note = std::nullopt) {
    return nodes::archive_node(conn, id, reason, note, archive_dir());
  }
  std::expected<NodeRow, FileServiceError> retrieve(const std::string& id) {
    return nodes::retrieve_node(conn, id, archive_dir());
  }

  // An unreadable archive is reported as a failure and gives an empty list, so the caller goes on
  // without touching a missing value.
  std::vector<ArchivedNode> rows_in(const fs::path& file) {
    const std::string bytes = read_file(file);
    node_archive::MemorySource src(bytes);
    auto rows = node_archive::read_archive(src);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<ArchivedNode>{};
  }

  // A folder that does not exist yet counts as empty, so tests can also ask after a refusal that
  // came before its creation.
  std::set<std::string> files() {
    std::set<std::string> names;
    if (fs::exists(archive_dir()))
      for (const auto& e : fs::directory_iterator(archive_dir())) names.insert(e.path().filename().string());
    return names;
  }

  // A chain of `levels` nodes below the root: groups, the last one a page. Returns the ids.
  std::vector<std::string> chain(int levels) {
    std::vector<std::string> ids;
    std::string parent = root;
    for (int i = 0; i < levels; ++i) {
      ids.push_back(
          add(i + 1 == levels ? NodeKind::Page : NodeKind::Group, parent, "L" + std::to_string(i)).id);
      parent = ids.back();
    }
    return ids;
  }

  // Joins the kind of error and its message, so one comparison covers both.
  static std::string error_of(const FileServiceError& e) {
    return std::string(e.name()) + ": " + e.message();
  }
  template <class T>
  static std::string error_of(const std::expected<T, FileServiceError>& r) {
    return r ? "<ok>" : error_of(r.error());
  }
};

TEST_F(NodeArchive, ArchivingAPageRecordsItAndMarksItsOwnRow) {
  const NodeRow group = add(NodeKind::Group, root, "Group");
  const NodeRow page = add(NodeKind::Page, group.id, "Page \"one\"");
  captured.clear();

  // The spaces around the note are there to be trimmed: the row must hold "moved to paper".
  auto row = archive(page.id, ArchiveReason::Other, "  moved to paper  ");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_TRUE(row->is_archived);
  EXPECT_EQ(scalar("SELECT archive_reason || '|' || archive_note FROM nodes WHERE id = '" + page.id + "'"),
            "other|moved to paper");
  // Both columns must carry the same moment, so the comparison in SQL yields 1.
  EXPECT_EQ(scalar<std::int64_t>("SELECT archived_at = updated_at FROM nodes WHERE id = '" + page.id + "'"),
            1);
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + group.id + "'"), 0);

  struct stat st {};
  ASSERT_EQ(::stat(sidecar(page.id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(archive_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const auto rows = rows_in(sidecar(page.id));
  ASSERT_EQ(rows.size(), 1u);
  // The sidecar records the page as it was before the mark: both flags are false and updated_at is
  // the old value. The quotes in the name have to come back unchanged.
  EXPECT_EQ(rows[0], (ArchivedNode{page.id, "page", group.id, "Page \"one\"", page.position, false, false,
                                   page.created_at, page.updated_at}));
  // The whole line is compared, which also shows that the note stays out of the log.
  EXPECT_EQ(events(), std::vector<std::string>{"ok node_archived | node_id=" + page.id +
                                               " kind=page parent_id=" + group.id + " reason=other"});
}

TEST_F(NodeArchive, TheSubtreeStaysUnflaggedButGuarded) {
  const NodeRow group = add(NodeKind::Group, root, "Group");
  const NodeRow page = add(NodeKind::Page, group.id, "Page");
  ASSERT_TRUE(archive(group.id));
  // Only the top node carries the mark. The rename below is still refused, so the guard has to
  // look at the ancestors and not just at the node's own row.
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + page.id + "'"), 0);
  EXPECT_EQ(rows_in(sidecar(group.id)).size(), 2u);
  EXPECT_EQ(error_of(nodes::rename_node(conn, page.id, "New")),
            "NodeIsArchived: node is in an archived subtree (immutable): " + page.id);

  captured.clear();
  // Two different refusals: the marked node itself is AlreadyArchived, while a node beneath it is
  // NodeIsArchived and the message names the node asked for.
  EXPECT_EQ(error_of(archive(group.id)), "AlreadyArchived: already archived: " + group.id);
  EXPECT_EQ(error_of(archive(page.id)),
            "NodeIsArchived: node is in an archived subtree (immutable): " + page.id);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], "failed node_archived | node_id=" + group.id + " kind=group reason=already_archived");
  EXPECT_NE(ev[1].find("reason=node_is_archived"), std::string::npos) << ev[1];
}

TEST_F(NodeArchive, ArchivedBranchesBlockAllButTheNotebook) {
  const NodeRow group = add(NodeKind::Group, root, "Group");
  const NodeRow page = add(NodeKind::Page, group.id, "Page");
  ASSERT_TRUE(archive(page.id));
  captured.clear();
  // The message names the page that stands in the way, while the event names the group that was to
  // be archived.
  EXPECT_EQ(error_of(archive(group.id)),
            "ScopeContainsArchived: archive scope contains an already-archived node: " + page.id);
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_archived | node_id=" + group.id +
                                               " kind=group reason=scope_contains_archived"});

  // The notebook root is exempt from the rule that just stopped the group.
  ASSERT_TRUE(archive(root, ArchiveReason::Superseded));
  std::map<std::string, bool> flags;
  // Keyed by id, so the order of rows in the file does not matter. The root is recorded as
  // unmarked because its row is read before it is marked; the page already carried its mark.
  for (const auto& r : rows_in(sidecar(root))) flags[r.id] = r.is_archived;
  EXPECT_EQ(flags, (std::map<std::string, bool>{{root, false}, {group.id, false}, {page.id, true}}));

  // Retrieving the notebook clears its own row only; the page keeps its mark and its file.
  auto back = retrieve(root);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_FALSE(back->is_archived);
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + page.id + "'"), 1);
  // The root's sidecar went with its retrieval; the one of the page remains because the page is
  // still archived.
  EXPECT_EQ(files(), std::set<std::string>{page.id + ".tar.gz"});
}

TEST_F(NodeArchive, RefusalsComeInTheirOrder) {
  const NodeRow page = add(NodeKind::Page, add(NodeKind::Group, root, "G").id, "P");
  captured.clear();
  // Reason and note first, before the read-only test.
  NotebookConnection read_only = conn;
  read_only.set_read_only(true);
  EXPECT_EQ(error_of(nodes::archive_node(read_only, page.id, ArchiveReason::Wrong, "a note", archive_dir())),
            "InvalidLifecycle: invalid lifecycle transition: " +
                ArchiveNoteError(archive_note_error::NoteWithoutOther{}).message());
  // The kind is unknown because the note is refused before the node is looked up.
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_archived | node_id=" + page.id +
                                               " kind=<unknown> reason=invalid_lifecycle"});
  captured.clear();
  EXPECT_EQ(
      error_of(nodes::archive_node(read_only, page.id, ArchiveReason::Wrong, std::nullopt, archive_dir())),
      "ReadOnlyBundle: " + FileServiceError(fse::ReadOnlyBundle{}).message());
  EXPECT_TRUE(nodes::migrate_node(read_only, page.id, archive_dir()).error().is<fse::ReadOnlyBundle>());
  EXPECT_TRUE(nodes::retrieve_node(read_only, page.id, archive_dir()).error().is<fse::ReadOnlyBundle>());
  // Refusals for a read-only bundle leave no event, unlike the others in this test.
  EXPECT_TRUE(events().empty());

  // A well-formed id without a row, so the lookup itself is what fails.
  const std::string ghost = "01900000-0000-7000-8000-000000000000";
  EXPECT_EQ(error_of(archive(ghost)),
            "NodeNotFound: " + FileServiceError(fse::NodeNotFound{ghost}).message());
  EXPECT_TRUE(nodes::migrate_node(conn, ghost, archive_dir()).error().is<fse::NodeNotFound>());
  EXPECT_TRUE(retrieve(ghost).error().is<fse::NodeNotFound>());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "failed node_archived | node_id=" + ghost + " kind=<unknown> reason=not_found",
                          "failed node_migrated | node_id=" + ghost + " kind=<unknown> reason=not_found",
                          "failed node_retrieved | node_id=" + ghost + " kind=<unknown> reason=not_found",
                      }));
  EXPECT_TRUE(files().empty());
}

TEST_F(NodeArchive, SixtyFourLevelsPassAndSixtyFiveDoNot) {
  const auto ids = chain(64);  // the root and 64 levels below it: 65 levels
  ASSERT_TRUE(nodes::migrate_node(conn, ids[0], archive_dir()));  // 64 levels from ids[0]
  ASSERT_TRUE(archive(ids[0]));
  // Puts the chain back to its live state, so that the refusal of the root below comes from depth
  // alone.
  ASSERT_TRUE(retrieve(ids[0]));
  captured.clear();
  // Counted from the root at depth 0, the last page lies at depth 64, the first one past the
  // limit; that is the 64 in the error. Counted from ids[0] it lies at 63 and passes.
  EXPECT_EQ(error_of(archive(root)),
            "CloneDepthExceeded: " + FileServiceError(fse::CloneDepthExceeded{64}).message());
  auto exported = nodes::migrate_node(conn, root, archive_dir());
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().get_if<fse::CloneDepthExceeded>()->observed_at_depth, 64u);
  EXPECT_EQ(events(),
            (std::vector<std::string>{
                "failed node_archived | node_id=" + root + " kind=notebook reason=exceeds_max_depth",
                "failed node_migrated | node_id=" + root + " kind=notebook reason=exceeds_max_depth",
            }));
}

TEST_F(NodeArchive, ExportWritesAStampedCopyAndChangesNothing) {
  const NodeRow group = add(NodeKind::Group, root, "Group");
  add(NodeKind::Page, group.id, "Page");
  // A fixed clock makes the stamp in the file name predictable.
  ManualClock clock(TimePoint(std::chrono::seconds(1'700'000'000)));
  captured.clear();

  auto first = nodes::migrate_node(conn, group.id, archive_dir(), clock);
  ASSERT_TRUE(first) << first.error().message();
  const std::string name = "migrate-" + group.id + "-1700000000.tar.gz";
  // The returned path is the resolved one, so the expectation has to be made canonical too.
  EXPECT_EQ(*first, (fs::canonical(archive_dir()) / name).string());
  EXPECT_EQ(events(), std::vector<std::string>{"ok node_migrated | node_id=" + group.id +
                                               " kind=group basename=" + name});
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM nodes WHERE is_archived = 1"), 0);

  // Same second, same name: the second export replaces the first.
  add(NodeKind::Page, group.id, "Later");
  ASSERT_EQ(nodes::migrate_node(conn, group.id, archive_dir(), clock), *first);
  // Group, Page and Later make three rows; the first export held two, so three shows that the file
  // was really replaced.
  EXPECT_EQ(rows_in(*first).size(), 3u);
  EXPECT_EQ(files(), std::set<std::string>{name});

  // An archived node exports as it stands and stays archived; the export of an unchanged
  // subtree is the very file its archive wrote.
  ASSERT_TRUE(archive(group.id));
  // One second later the name ends in 1700000001, so this export does not overwrite the first.
  clock.advance(std::chrono::seconds(1));
  auto again = nodes::migrate_node(conn, group.id, archive_dir(), clock);
  ASSERT_TRUE(again);
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + group.id + "'"), 1);
  const auto rows = rows_in(*again);
  // Here the group's own row is exported with its mark, whereas a sidecar shows the node as it was
  // before archiving.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [&](const ArchivedNode& r) { return r.id == group.id && r.is_archived; }));
}

TEST_F(NodeArchive, ExportMatchesTheArchiveOfTheSameSubtree) {
  const NodeRow group = add(NodeKind::Group, root, "Group");
  add(NodeKind::Page, group.id, "Page");
  // The export has to come first: once the group is archived, its row carries the mark and the
  // contents would differ.
  auto exported = nodes::migrate_node(conn, group.id, archive_dir());
  ASSERT_TRUE(exported);
  ASSERT_TRUE(archive(group.id));
  // Compared byte for byte, so the contents may depend on the rows alone and not on which
  // operation wrote them.
  EXPECT_EQ(read_file(*exported), read_file(sidecar(group.id)));
}

TEST_F(NodeArchive, RetrieveRemovesAVerifiedSidecar) {
  const NodeRow page = add(NodeKind::Page, add(NodeKind::Group, root, "G").id, "P");
  ASSERT_TRUE(archive(page.id, ArchiveReason::Other, "why"));
  captured.clear();
  auto row = retrieve(page.id);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_FALSE(row->is_archived);
  // Each null column turns into one dash, so "---" means that reason, note and time are all
  // cleared.
  EXPECT_EQ(
      scalar(
          "SELECT coalesce(archive_reason, '-') || coalesce(archive_note, '-') || coalesce(archived_at, '-') "
          "FROM nodes WHERE id = '" +
          page.id + "'"),
      "---");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(events(), std::vector<std::string>{"ok node_retrieved | node_id=" + page.id +
                                               " kind=page parent_id=" + *page.parent_id});

  captured.clear();
  EXPECT_EQ(error_of(retrieve(page.id)), "NotArchived: not archived: " + page.id);
  EXPECT_EQ(events(), std::vector<std::string>{"failed node_retrieved | node_id=" + page.id +
                                               " kind=page reason=not_archived"});
}

TEST_F(NodeArchive, RetrieveGoesOnWithoutAGoodSidecar) {
  const NodeRow group = add(NodeKind::Group, root, "G");
  const NodeRow page = add(NodeKind::Page, group.id, "P");
  ASSERT_TRUE(archive(group.id));
  EXPECT_TRUE(
      retrieve(page.id).error().is<fse::NotArchived>());  // below an archived node, not archived itself

  // nodes.jsonl edited without changing its length, packed again by GNU tar.
  const std::string q = shell_quote(archive_dir().string());
  const std::string file = shell_quote(sidecar(group.id).string());
  // manifest.json is packed again as it was, still holding the hash of the old rows; with the
  // length unchanged, only that hash can give the edit away.
  ASSERT_EQ(run("cd " + q + " && mkdir x && tar -xzf " + file +
                " -C x && sed -i 's/\"name\":\"P\"/\"name\":\"Q\"/' x/nodes.jsonl"
                " && tar -czf " +
                file + " -C x manifest.json nodes.jsonl && rm -r x")
                .exit_code,
            0);
  const std::string damaged = read_file(sidecar(group.id));
  captured.clear();
  // Retrieval succeeds although the sidecar is bad, because the node's row is in the database. The
  // file is kept byte for byte instead of being removed.
  ASSERT_TRUE(retrieve(group.id));
  EXPECT_EQ(read_file(sidecar(group.id)), damaged);
  // Two events for one call: first the success of the retrieval, then the reason why the sidecar
  // was left in place.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "ok node_retrieved | node_id=" + group.id + " kind=group parent_id=" + root,
                          "failed node_retrieved | node_id=" + group.id +
                              " kind=group reason=\"sidecar_corrupt: sha256_mismatch:nodes.jsonl\"",
                      }));

  // Missing altogether.
  ASSERT_TRUE(archive(page.id));
  fs::remove(sidecar(page.id));
  captured.clear();
  ASSERT_TRUE(retrieve(page.id));
  EXPECT_EQ(events().back(),
            "failed node_retrieved | node_id=" + page.id + " kind=page reason=sidecar_missing");

  // From a newer program.
  ASSERT_TRUE(archive(page.id));
  ASSERT_EQ(
      run("cd " + q + " && mkdir x && tar -xzf " + shell_quote(sidecar(page.id).string()) +
          " -C x && sed -i 's/\"format_version\":1/\"format_version\":2/' x/manifest.json && tar -czf " +
          shell_quote(sidecar(page.id).string()) + " -C x manifest.json nodes.jsonl && rm -r x")
          .exit_code,
      0);
  captured.clear();
  ASSERT_TRUE(retrieve(page.id));
  // In "2>1" the first number is the version found in the manifest and the second the one this
  // program reads.
  EXPECT_EQ(events().back(), "failed node_retrieved | node_id=" + page.id +
                                 " kind=page reason=\"sidecar_corrupt: format_too_new 2>1\"");
  EXPECT_TRUE(fs::exists(sidecar(page.id)));
}

TEST_F(NodeArchive, ALinkedArchiveFolderIsNeverFollowed) {
  const NodeRow page = add(NodeKind::Page, add(NodeKind::Group, root, "G").id, "P");
  TempDir outside;
  fs::create_directory_symlink(outside.path(), archive_dir());

  // The archive refuses before it marks anything.
  EXPECT_EQ(error_of(archive(page.id)), "ArchiveIo: archive io error: archive_dir_is_symlink");
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + page.id + "'"), 0);
  EXPECT_TRUE(nodes::migrate_node(conn, page.id, archive_dir()).error().is<fse::ArchiveIo>());
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // A good sidecar behind the link is neither read nor removed.
  fs::remove(archive_dir());
  ASSERT_TRUE(archive(page.id));
  // The file has to move out before the folder goes, since fs::remove deletes only an empty
  // folder.
  fs::rename(sidecar(page.id), outside / (page.id + ".tar.gz"));
  fs::remove(archive_dir());
  fs::create_directory_symlink(outside.path(), archive_dir());
  captured.clear();
  // Archiving refuses a linked folder, but retrieving goes on and reports the sidecar as missing.
  // Had the link been followed, a good file would have been found and deleted.
  ASSERT_TRUE(retrieve(page.id));
  EXPECT_EQ(events().back(),
            "failed node_retrieved | node_id=" + page.id + " kind=page reason=sidecar_missing");
  EXPECT_TRUE(fs::exists(outside / (page.id + ".tar.gz")));
}

TEST_F(NodeArchive, AFailedSidecarWriteLeavesTheNodeLive) {
  const NodeRow page = add(NodeKind::Page, add(NodeKind::Group, root, "G").id, "P");
  // A plain file takes the folder's place, so creating the folder fails before the row is marked.
  write_file(archive_dir(), "not a folder");
  captured.clear();
  EXPECT_EQ(error_of(archive(page.id)), "ArchiveIo: archive io error: create_dir: NotADirectory");
  EXPECT_EQ(scalar<std::int64_t>("SELECT is_archived FROM nodes WHERE id = '" + page.id + "'"), 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(NodeArchive, SubtreeRowsComeLevelByLevelInKeyOrder) {
  const NodeRow a = add(NodeKind::Group, root, "A");
  // Prepended, so B comes before A although it was added later; this tells key order from order of
  // insertion.
  const NodeRow b = add(NodeKind::Group, root, "B", node_position::Prepend{});
  const NodeRow a1 = add(NodeKind::Page, a.id, "a1");
  const NodeRow b1 = add(NodeKind::Page, b.id, "b1");
  auto guard = db::lock_connection(conn);
  ASSERT_TRUE(guard);
  auto rows = nodes::load_subtree(guard->database(), root);
  ASSERT_TRUE(rows);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& r : *rows) got.emplace_back(r.name, r.depth);
  // Both pages hold the first key of their parents; equal keys keep no particular order, so
  // compare the levels as sets past the first two.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], std::make_pair(std::string("Notebook"), 0u));
  EXPECT_EQ(got[1], std::make_pair(std::string("B"), 1u));
  EXPECT_EQ(got[2], std::make_pair(std::string("A"), 1u));
  EXPECT_EQ(got[3].second, 2u);
  EXPECT_EQ(got[4].second, 2u);
  // An unknown id gives an empty list and not an error, so a caller has to check for emptiness
  // itself.
  EXPECT_TRUE(nodes::load_subtree(guard->database(), "no such id")->empty());
  (void)a1;
  (void)b1;
}

TEST_F(NodeArchive, ALoopInTheParentLinksDoesNotHang) {
  const NodeRow g1 = add(NodeKind::Group, root, "G1");
  const NodeRow g2 = add(NodeKind::Group, g1.id, "G2");
  // Written straight to the table: G1 now hangs under G2 and G2 under G1, so following the
  // children from G1 leads back to G1.
  sql("UPDATE nodes SET parent_id = '" + g2.id + "' WHERE id = '" + g1.id + "'");
  auto guard = db::lock_connection(conn);
  ASSERT_TRUE(guard);
  auto rows = nodes::load_subtree(guard->database(), g1.id);
  ASSERT_TRUE(rows);
  // The bound leaves open whether a node appears twice; what counts is that the walk ends after a
  // few rows.
  EXPECT_LE(rows->size(), 4u);
}

}  // namespace
}  // namespace quillstow::test
