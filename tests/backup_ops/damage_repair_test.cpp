// A stored object damaged without a change of size, which a backup that plans by sizes keeps
// reusing: a restore that meets it fails naming its file and remembers it for the destination in
// the application data folder, a backup of a notebook that does not hold the file leaves it
// remembered, and the next backup of one that holds it sends the file, replaces the object
// (`objects_replaced`) and forgets it. A table of the objects (a blob, an attachment), each on a
// folder, a sealed folder, the object-store stand-in and the paired-host stand-in; jq reads the
// remembered names, and every generation is restored and judged by sha256sum of every file and
// the sqlite3 shell's dump. The same road through the real dispatcher (qs_invoke) on a folder:
// the commands keep the names in the program's own data folder.
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <sstream>

#include "../shell/command_judges.hpp"
#include "../shell/invoke_session.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/format/layout.hpp"
#include "backup/registry/damaged_objects.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "base/sha256.hpp"
#include "destination_kinds.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::BackupTransport;
using Acknowledged = test::AcknowledgedGeneration;
using test::blob_path;
using test::bundle_files;
using test::Kind;
using test::kind_name;
using test::noise;
using test::shell_quote;
using test::sorted_dump;

class DamageRepair : public test::S3rverSuite, public ::testing::WithParamInterface<Kind> {
 protected:
  static void SetUpTestSuite() { start("repair-0"); }

  void SetUp() override {
    std::unique_ptr<BackupTransport> plain;
    switch (GetParam()) {
      case Kind::Folder:
      case Kind::SealedFolder: {
        auto folder = backup::filesystem::open_destination(dir_ / "dest");
        ASSERT_TRUE(folder);
        plain = std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder));
        break;
      }
      case Kind::ObjectStore: {
        if (!s3_) GTEST_SKIP() << test::kS3rverMissing;
        plain =
            test::stand_in_transport(s3_->cert, s3_->server.port(), "repair-0", records::Addressing::Path);
        ASSERT_TRUE(plain);
        break;
      }
      case Kind::Host: {
        cert_.emplace(test::make_host_cert(dir_.path(), "host"));
        host_.emplace(*cert_, test::plain_host_config());
        plain = test::stand_in_host_transport(*cert_, *host_);
        ASSERT_TRUE(plain);
        break;
      }
    }
    below_ = plain.get();
    if (GetParam() != Kind::SealedFolder) {
      transport_ = std::move(plain);
      return;
    }
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    auto sealed = backup::engine::establish_encryption(
        std::move(plain), as_bytes(std::string_view("repair pass")), key, {19456, 2, 1});
    ASSERT_TRUE(sealed) << sealed.error().message();
    transport_ = std::move(*sealed);
  }

  test::Notebook& notebook(const std::string& name) {
    notebooks_.push_back(std::make_unique<test::Notebook>(dir_ / (name + ".quillstow")));
    notebooks_.back()->rows(3);
    return *notebooks_.back();
  }

  backup_dispatch::BackupRunOutcome back_up(test::Notebook& nb) {
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_,
                                         backup_dispatch::BackupRunOptions{.app_data_dir = app_});
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    acknowledged_.push_back(
        {r->generation_id, bundle_files(nb.root()), sorted_dump(nb.root() / "notebook.db")});
    return *r;
  }

  std::expected<command_dto::RestoreReply, BackupCommandError> restore(const std::string& generation) {
    const fs::path parent = dir_ / "out" / std::to_string(++restores_);
    fs::create_directories(parent);
    command_dto::RestoreRequest request{
        command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}}, generation,
        parent.string(), "Back"};
    auto r = backup_dispatch::restore_opened(*transport_, request, generation, parent, "Back", {}, app_);
    if (r) {
      EXPECT_EQ(bundle_files(parent / "Back.quillstow"), acknowledged_for(generation).files) << generation;
      EXPECT_EQ(sorted_dump(parent / "Back.quillstow/notebook.db"), acknowledged_for(generation).dump)
          << generation;
    }
    return r;
  }

  const Acknowledged& acknowledged_for(const std::string& generation) const {
    for (const Acknowledged& g : acknowledged_)
      if (g.generation_id == generation) return g;
    static const Acknowledged none;
    return none;
  }

  // One byte of the object turned, its size kept: below the encrypting view, a sealed object's
  // own bytes.
  void damage(const std::string& stored_name) {
    auto scope = backup::engine::RunScope::bind(*transport_, "damage");
    auto stored = below_->get_object(stored_name);
    ASSERT_TRUE(stored) << stored.error().message();
    (*stored)[stored->size() / 2] ^= 0x10;
    ASSERT_TRUE(below_->put_object(stored_name, *stored));
  }

  // The names the application data folder remembers for the destination, as jq reads them.
  std::string remembered() const {
    const fs::path file = backup::destination_memory::file_of(app_, transport_->destination_id());
    if (!fs::exists(file)) return "";
    return test::run("jq -r --arg id " + shell_quote(transport_->destination_id()) +
                     " '.payload | select(.destination_id == $id) | .kept.damaged_objects[]' " +
                     shell_quote(file.string()) + " 2>&1")
        .out;
  }

  test::TempDir dir_;
  test::ScratchTmpdir tmp_;
  fs::path app_ = dir_ / "data";
  std::optional<test::HostCert> cert_;
  std::optional<test::StandInHost> host_;
  std::unique_ptr<BackupTransport> transport_;
  BackupTransport* below_ = nullptr;
  std::vector<std::unique_ptr<test::Notebook>> notebooks_;
  std::vector<Acknowledged> acknowledged_;
  int restores_ = 0;
};

TEST_P(DamageRepair, ARestoreFindsTheDamageAndTheNextBackupThatHoldsTheFileRepairsIt) {
  fs::create_directories(app_);
  test::Notebook& nb = notebook("Field");
  const std::string blob = nb.blob(noise(300000, 1));
  const std::string attachment = noise(90000, 2);
  nb.file("attachments/files/report.pdf", attachment);
  nb.file(".settings/settings.json", "{}");
  test::Notebook& other = notebook("Other");
  other.blob("the other notebook's blob");
  back_up(nb);
  // The second run reuses every file of the first: nothing but sizes is asked of the objects.
  const auto reused = back_up(nb);
  EXPECT_EQ(reused.objects_replaced, 0u);
  const GenerationId first{acknowledged_.front().generation_id};
  const NamingContext naming = backup::engine::naming_of(*transport_);

  const struct {
    std::string what, path, sha256;
  } cases[] = {
      {"a blob", blob_path(blob), sha256_hex(blob)},
      {"an attachment", "attachments/files/report.pdf", sha256_hex(attachment)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = *destination::generation_file_key(first, c.path, c.sha256, naming);
    damage(name);

    // The newest generation fails, naming the file and what repairs it.
    auto failed = restore(acknowledged_.back().generation_id);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("; the file '" + c.path +
                                          "' is damaged at this destination, and the next backup to it of a "
                                          "notebook that holds that file repairs it"),
              std::string::npos)
        << failed.error().message;
    EXPECT_EQ(remembered(), name + "\n");

    // A notebook without the file sends nothing for it and leaves it remembered.
    EXPECT_EQ(back_up(other).objects_replaced, 0u);
    EXPECT_EQ(remembered(), name + "\n");

    // The notebook that holds it, unchanged since, sends it: the object is replaced and forgotten.
    EXPECT_EQ(back_up(nb).objects_replaced, 1u);
    EXPECT_EQ(remembered(), "");
  }
  // Every generation restores, those written while an object was damaged included.
  for (const Acknowledged& g : std::vector<Acknowledged>(acknowledged_)) {
    auto r = restore(g.generation_id);
    EXPECT_TRUE(r) << g.generation_id << ": " << (r ? "" : r.error().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, DamageRepair,
                         ::testing::Values(Kind::Folder, Kind::SealedFolder, Kind::ObjectStore, Kind::Host),
                         [](const auto& info) { return kind_name(info.param); });

TEST(DamageRepairCommands, TheCommandsRememberTheDamageInTheProgramsDataFolder) {
  test::TempDir dir;
  const fs::path data = dir / "data", dest = dir / "dest", book = dir / "Field.quillstow";
  test::InvokeSession s("env -i PATH=/usr/bin:/bin HOME=" + shell_quote(dir.path().string()) +
                        " XDG_DATA_HOME=" + shell_quote(data.string()) + " " +
                        shell_quote(test::InvokeSession::program()) + " --open " +
                        shell_quote(book.string()) + " 2>/dev/null");
  const std::string bytes = noise(200000, 3);
  ASSERT_EQ(test::jq(".ok.notebook_open", s.call("list_rollback_files")), "true");
  fs::create_directories((book / blob_path(bytes)).parent_path());
  test::write_file(book / blob_path(bytes), bytes);
  const std::string at =
      R"({"req":{"destination":{"kind":"path","path":)" + test::json_text(dest.string()) + "}}}";
  for (int i = 0; i < 2; ++i) ASSERT_EQ(test::jq("has(\"ok\")", s.call("back_up_now", at)), "true");
  const auto generations = [&] {
    return test::jq_raw(".ok.generations | map(.id) | .[]", s.call("list_backup_generations", at));
  };
  const auto restore = [&](const std::string& id, const std::string& into) {
    fs::create_directories(dir / into);
    return s.call("restore_backup_generation",
                  R"({"req":{"destination":{"kind":"path","path":)" + test::json_text(dest.string()) +
                      R"(},"generation_id":)" + test::json_text(id) + R"(,"into_parent_dir":)" +
                      test::json_text((dir / into).string()) + R"(,"folder_name":"Back"}})");
  };
  const auto remembered = [&] {
    return test::run(
               "find " + shell_quote(data.string()) +
               " -path '*/destination-memory/*.json' -exec jq -r '.payload.kept.damaged_objects[]' {} +")
        .out;
  };

  std::string stored = test::read_file(dest / blob_path(bytes));
  stored[stored.size() / 2] ^= 0x10;
  test::write_file(dest / blob_path(bytes), stored);
  const std::string newest = generations().substr(0, 36);
  const std::string failed = restore(newest, "failed");
  EXPECT_EQ(test::jq(".err.step", failed), "\"gate\"") << failed;
  EXPECT_NE(test::jq_raw(".err.message", failed)
                .find("; the file '" + blob_path(bytes) +
                      "' is damaged at this destination, and the next backup to it of a notebook that holds "
                      "that file repairs it"),
            std::string::npos)
      << failed;
  EXPECT_EQ(remembered(), blob_path(bytes) + "\n");

  const std::string repaired = s.call("back_up_now", at);
  EXPECT_EQ(test::jq(".ok.objects_replaced", repaired), "1") << repaired;
  EXPECT_EQ(remembered(), "");
  EXPECT_EQ(sha256_hex(test::read_file(dest / blob_path(bytes))), sha256_hex(bytes));

  // Every generation gives back the notebook's files and rows.
  std::istringstream ids(generations());
  int n = 0;
  for (std::string id; std::getline(ids, id);) {
    const std::string into = "back-" + std::to_string(++n);
    const std::string answer = restore(id, into);
    ASSERT_EQ(test::jq("has(\"ok\")", answer), "true") << answer;
    EXPECT_EQ(bundle_files(dir / into / "Back.quillstow"), bundle_files(book)) << id;
    EXPECT_EQ(sorted_dump(dir / into / "Back.quillstow/notebook.db"), sorted_dump(book / "notebook.db"))
        << id;
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(s.finish(), 0);
}

}  // namespace
}  // namespace quillstow
