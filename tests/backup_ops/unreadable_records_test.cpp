// What a folder destination does when one stored file reads with EIO (a bad sector, made through
// the folder transport's read seam): an old generation's manifest that cannot be read is an
// unreadable generation, as a damaged one is (listed as such, the other generations restore and
// verify, backups go on, and its delete removes it); a side record that cannot be read (the
// reclaim watermark, the encryption declaration) is named in the answer, as the record damaged
// is. Every restore is judged by sha256sum of every file and the sqlite3 shell's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "backup/engine/encryption.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/restore.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "bad_sector.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;
using test::BadSector;

template <class T>
std::string said(const std::expected<T, BackupCommandError>& r) {
  if (r) return "(succeeded)";
  return std::string(backup_step_word(r.error().step)) + ": " + r.error().message;
}

struct MadeGeneration {
  std::string id, files, dump;
};

struct UnreadableRecords : test::SessionWorkspace {
  test::Notebook a{dir / "A.quillstow"};
  fs::path root = a.root();
  std::vector<MadeGeneration> acknowledged;
  int restores = 0;

  void SetUp() override {
    a.rows(3);
    a.blob(std::string(1536, 'a'));
    auto active = handle.lock_active();
    active.slot().emplace(std::move(a.bundle));
  }
  // One more row in the open notebook, so that each generation differs from the last.
  void change() {
    auto active = handle.lock_active();
    auto guard = db::lock_connection(*active.slot()->database());
    auto r = guard->database().execute(
        "INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) "
        "VALUES (?1, 'notebook', NULL, 'more', ?2, 1, 1700000000)",
        uuid::new_v7(), uuid::new_v7());
    ASSERT_TRUE(r) << r.error().message;
  }
  DestinationRef at() const { return DestinationRef{ref::Path{dest.string()}}; }

  std::expected<command_dto::BackupRunDto, BackupCommandError> back_up() {
    auto r = backup_dispatch::back_up_now(*s.session, handle, app, command_dto::BackupRequest{at()});
    if (!r) return r;
    // The reply names the run, not its generation: the generation is the one the folder holds
    // that no earlier backup made.
    std::string made;
    for (const auto& entry : fs::directory_iterator(dest / "generations")) {
      const std::string id = entry.path().filename().string();
      if (std::ranges::none_of(acknowledged, [&](const MadeGeneration& g) { return g.id == id; })) made = id;
    }
    EXPECT_FALSE(made.empty());
    acknowledged.push_back({made, test::bundle_files(root), test::sorted_dump(root / "notebook.db")});
    return r;
  }
  std::expected<command_dto::GenerationListReply, BackupCommandError> list() {
    return backup_dispatch::list_backup_generations(*s.session, handle, at());
  }
  std::expected<command_dto::DeleteGenerationReply, BackupCommandError> remove(const std::string& id) {
    return backup_dispatch::delete_backup_generation(*s.session, command_dto::GenerationRequest{at(), id});
  }
  std::expected<VerifyReportDto, BackupCommandError> verify(const std::string& id) {
    return backup_dispatch::verify_backup_generation(*s.session, command_dto::GenerationRequest{at(), id});
  }
  // Restores generation `index` of the acknowledged ones and judges what came back.
  std::string restore(std::size_t index) {
    const fs::path parent = dir / "out" / std::to_string(++restores);
    fs::create_directories(parent);
    auto r = backup_dispatch::restore_backup_generation(
        *s.session, handle,
        command_dto::RestoreRequest{at(), acknowledged[index].id, parent.string(), "Back"});
    if (!r) return said(r);
    EXPECT_EQ(test::bundle_files(parent / "Back.quillstow"), acknowledged[index].files);
    EXPECT_EQ(test::sorted_dump(parent / "Back.quillstow/notebook.db"), acknowledged[index].dump);
    return said(r);
  }
  fs::path manifest_of(std::size_t index) const {
    return dest / "generations" / acknowledged[index].id / "manifest.json";
  }
};

// The oldest of three generations has a manifest whose file reads with EIO.
TEST_F(UnreadableRecords, AManifestThatCannotBeReadIsAnUnreadableGeneration) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(back_up()) << i;
    change();
  }
  const std::string lost = acknowledged[0].id;
  std::optional<BadSector> bad(std::in_place, manifest_of(0));

  const struct {
    std::string name;
    std::function<void()> check;
  } cases[] = {
      {"listing",
       [&] {
         auto listed = list();
         ASSERT_TRUE(listed) << said(listed);
         ASSERT_EQ(listed->unreadable.size(), 1u);
         EXPECT_EQ(listed->unreadable[0].id, lost);
         EXPECT_NE(listed->unreadable[0].reason.find("manifest.json' could not be read"), std::string::npos)
             << listed->unreadable[0].reason;
         EXPECT_EQ(listed->generations.size(), 2u);
       }},
      {"restore of another", [&] { EXPECT_EQ(restore(1), "(succeeded)"); }},
      {"verify of another", [&] { EXPECT_EQ(said(verify(acknowledged[2].id)), "(succeeded)"); }},
      {"verify of it",
       [&] {
         auto r = verify(lost);
         ASSERT_FALSE(r);
         EXPECT_NE(r.error().message.find("backup generation '" + lost + "' cannot be read"),
                   std::string::npos)
             << r.error().message;
       }},
      {"backup",
       [&] {
         change();
         auto r = back_up();
         EXPECT_TRUE(r) << said(r);
       }},
      {"restore of the newest", [&] { EXPECT_EQ(restore(acknowledged.size() - 1), "(succeeded)"); }},
      {"delete of it",
       [&] {
         auto r = remove(lost);
         ASSERT_TRUE(r) << said(r);
         EXPECT_FALSE(fs::exists(dest / "generations" / lost));
         bad.reset();
         auto listed = list();
         ASSERT_TRUE(listed) << said(listed);
         EXPECT_TRUE(listed->unreadable.empty());
         EXPECT_EQ(listed->generations.size(), 3u);
       }},
      {"restore of every other",
       [&] {
         for (std::size_t i = 1; i < acknowledged.size(); ++i) EXPECT_EQ(restore(i), "(succeeded)") << i;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
  EXPECT_GT(BadSector::hits(), 0);
}

// A side record at the top of the destination that reads with EIO is named in the answer, as the
// same record damaged is; what reads it refuses, and nothing is removed.
TEST_F(UnreadableRecords, ASideRecordThatCannotBeReadIsNamed) {
  ASSERT_TRUE(back_up());
  change();
  ASSERT_TRUE(back_up());
  const fs::path watermark = dest / ".quillstow-backup-reclaim.json";
  const fs::path declaration = dest / ".quillstow-backup-encryption.json";
  ASSERT_TRUE(fs::exists(watermark));

  struct Case {
    std::string name;
    fs::path file;
    std::function<std::string()> run;
    std::string expected;  // the start of the answer
  };
  const Case cases[] = {
      {"watermark, backup", watermark,
       [&] {
         change();
         return said(back_up());
       },
       "the backup reclaim watermark cannot be read: '.quillstow-backup-reclaim.json' could not be read: "},
      {"watermark, delete", watermark, [&] { return said(remove(acknowledged[0].id)); },
       "the backup reclaim watermark cannot be read: '.quillstow-backup-reclaim.json' could not be read: "},
      {"declaration, listing", declaration, [&] { return said(list()); },
       "backup destination encryption declaration is unreadable: '.quillstow-backup-encryption.json' could "
       "not be "
       "read: "},
      {"declaration, delete", declaration, [&] { return said(remove(acknowledged[0].id)); },
       "backup destination encryption declaration is unreadable: '.quillstow-backup-encryption.json' could "
       "not be "
       "read: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool planted = !fs::exists(c.file);
    // Its bytes never matter: no byte of it can be read.
    if (planted) test::write_file(c.file, "{}");
    {
      BadSector bad(c.file);
      const std::string answer = c.run();
      EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
      EXPECT_GT(BadSector::hits(), 0);
    }
    if (planted) fs::remove(c.file);
    // Nothing was removed: both generations are whole.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(fs::exists(manifest_of(i))) << i;
  }
  // Once the records read again, everything goes on.
  EXPECT_EQ(restore(0), "(succeeded)");
  EXPECT_EQ(said(remove(acknowledged[0].id)), "(succeeded)");
}

}  // namespace
}  // namespace quillstow
