// Two notebooks backed up to one destination, and a person's own folder chosen as one. At a
// folder, a sealed folder, the object-store stand-in and the paired-host stand-in (sealed, as
// remote destinations are), an unchanged notebook backed up after the other notebook sends its
// format record and its manifest and nothing else, and every acknowledged generation of both
// restores byte for byte (sha256sum of every file, the sqlite3 tool's dump of the database). A
// folder without a marker that holds files no backup writes, under names a backup uses, is
// refused, naming such a file, and keeps every file; a reclaim at a destination never removes
// a person's file put among the backup's folders.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "backup/engine/encryption.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/restore.hpp"
#include "hooked_transport.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<backup::BackupTransport> seal_shared(std::unique_ptr<backup::BackupTransport> inner) {
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  auto made = backup::engine::establish_encryption(
      std::move(inner), as_bytes(std::string_view("shared pass")), key, {19456, 2, 1});
  EXPECT_TRUE(made) << made.error().message();
  if (!made) return nullptr;
  return std::move(*made);
}

// The objects a run wrote, from the calls it made: every put or create but of the side records
// (the lease, the reclaim mark), which are not backup objects.
std::vector<std::string> objects_written(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    const std::size_t space = call.find(' ');
    const std::string verb = call.substr(0, space), key = call.substr(space + 1);
    if (verb != "put" && verb != "put_from" && verb != "create") continue;
    if (backup::is_reserved_name(key)) continue;
    out.push_back(key);
  }
  return out;
}

// Every file of a bundle's three folders with its digest, as sha256sum prints them.
std::string file_sums(const fs::path& bundle) {
  return test::run(
             "cd " + test::shell_quote(bundle.string()) +
             " && find blobs attachments .settings -type f 2>/dev/null | LC_ALL=C sort | xargs -r sha256sum")
      .out;
}
// The database's dump by the sqlite3 tool, its lines sorted (a compacted copy lists its schema in
// another order), with the number of node rows: equal dumps, equal contents.
std::string dump_of(const fs::path& bundle) {
  const std::string db = test::shell_quote((bundle / "notebook.db").string());
  return test::run("sqlite3 -readonly " + db + " .dump | LC_ALL=C sort | sha256sum; sqlite3 -readonly " + db +
                   " 'SELECT count(*) FROM nodes'")
      .out;
}

struct Shared : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::Notebook a{dir / "Alpha.quillstow"};
  test::Notebook b{dir / "Beta.quillstow"};
  int restores = 0;

  void SetUp() override {
    a.rows(5);
    a.blob(std::string(30000, 'a'));
    a.blob("only Alpha has this");
    a.file("attachments/json/form-1.json", R"({"a":1})");
    a.file(".settings/settings.json", R"({"zoom":1})");
    b.rows(3);
    b.blob(std::string(30000, 'b'));
    b.file("attachments/json/form-1.json", R"({"b":2})");  // the same path as Alpha's, other bytes
  }

  std::string back_up(test::Notebook& nb, backup::BackupTransport& t) {
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return "";
    }
    return r->generation_id;
  }

  // Restores the generation and compares it with the notebook as it is now (and was then).
  void expect_restores(backup::BackupTransport& t, const std::string& generation, test::Notebook& nb) {
    SCOPED_TRACE(generation);
    const std::string name = "Restored-" + std::to_string(++restores);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    auto id = destination::parse_generation_id(generation);
    ASSERT_TRUE(id);
    auto r = backup_dispatch::restore_opened(
        t,
        command_dto::RestoreRequest{command_dto::DestinationRef{command_dto::destination_ref::Path{"unused"}},
                                    generation, out.string(), name},
        *id, out, name);
    ASSERT_TRUE(r) << r.error().message;
    const fs::path restored = out / (name + ".quillstow");
    EXPECT_EQ(file_sums(restored), file_sums(nb.root()));
    EXPECT_EQ(dump_of(restored), dump_of(nb.root()));
    fs::remove_all(restored);
  }

  // `calls` records what `t` (or the transport below its encrypting view) was asked to do.
  void exercise(backup::BackupTransport& t, std::vector<std::string>& calls) {
    const std::string a1 = back_up(a, t);
    const std::string b1 = back_up(b, t);
    ASSERT_FALSE(a1.empty());
    ASSERT_FALSE(b1.empty());
    // Alpha again, unchanged, right after Beta's run: its format record, its manifest's draft
    // and its manifest.
    calls.clear();
    const std::string a2 = back_up(a, t);
    ASSERT_FALSE(a2.empty());
    const auto written = objects_written(calls);
    EXPECT_LE(written.size(), 3u) << ::testing::PrintToString(written);
    EXPECT_TRUE(std::ranges::all_of(written, [&](const std::string& k) {
      return k.starts_with("generations/" + a2);
    })) << ::testing::PrintToString(written);
    // And Beta the same after Alpha's.
    calls.clear();
    const std::string b2 = back_up(b, t);
    ASSERT_FALSE(b2.empty());
    EXPECT_LE(objects_written(calls).size(), 3u) << ::testing::PrintToString(objects_written(calls));

    for (const auto& [generation, nb] : {std::pair{a1, &a}, {b1, &b}, {a2, &a}, {b2, &b}})
      expect_restores(t, generation, *nb);
    // Deleting one notebook's older generation leaves the other's whole.
    auto deleted = backup_dispatch::delete_opened_generation(t, a1);
    ASSERT_TRUE(deleted) << deleted.error().message;
    expect_restores(t, b1, b);
    expect_restores(t, a2, a);
  }
};

TEST_F(Shared, AFolderPlainOrSealed) {
  for (const bool seal : {false, true}) {
    SCOPED_TRACE(seal ? "sealed folder" : "plain folder");
    const fs::path root = dir / (seal ? "sealed" : "plain");
    auto opened = backup::filesystem::open_destination(root);
    ASSERT_TRUE(opened) << opened.error().message();
    backup::filesystem::FilesystemTransport folder(std::move(*opened));
    auto hooked = std::make_unique<test::HookedTransport>(folder);
    auto calls = hooked->calls;
    std::unique_ptr<backup::BackupTransport> t = std::move(hooked);
    if (seal) t = seal_shared(std::move(t));
    ASSERT_TRUE(t);
    exercise(*t, *calls);
  }
}

TEST_F(Shared, AnObjectStore) {
  if (!test::S3rverStandIn::installed()) GTEST_SKIP() << test::kS3rverMissing;
  test::S3rverStandIn s3("shared");
  ASSERT_NE(s3.server.port(), 0);
  auto inner = test::stand_in_transport(s3.cert, s3.server.port(), "shared", records::Addressing::Path);
  ASSERT_TRUE(inner);
  auto hooked = std::make_unique<test::HookedTransport>(*inner);
  auto calls = hooked->calls;
  auto t = seal_shared(std::move(hooked));
  ASSERT_TRUE(t);
  auto scope = backup::engine::RunScope::adopt_or_bind(*t, "run-shared");
  exercise(*t, *calls);
}

TEST_F(Shared, APairedHost) {
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, test::plain_host_config()};
  auto inner = test::stand_in_host_transport(cert, host);
  ASSERT_TRUE(inner);
  inner->run_binding()->bind_run("establish");
  auto hooked = std::make_unique<test::HookedTransport>(*inner);
  auto calls = hooked->calls;
  auto t = seal_shared(std::move(hooked));
  ASSERT_TRUE(t);
  exercise(*t, *calls);
}

// ---- a person's folder -------------------------------------------------------------------

void make_old(const fs::path& root) {
  test::run("find " + test::shell_quote(root.string()) + " -exec touch -h -d '2 hours ago' {} +");
}

TEST(PersonsFolder, OnlyAFolderOfBackupFormsBecomesADestination) {
  test::TempDir dir;
  const std::string digest(64, 'c');
  const std::string own_blob = "blobs/sha256/cc/cc/" + digest + ".bin";
  const std::string refused =
      "backup destination is unavailable: the folder is not empty and is not a backup destination";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // a trailing '/' makes a folder
    std::string answer;                                      // empty: it opens
  } cases[] = {
      {"mail export",
       {{"attachments/contract.pdf", "%PDF-1.7 contract"}, {"snapshots/contract.pdf", "%PDF-1.7 contract"}},
       refused + ": 'attachments/contract.pdf' is not a file a backup writes"},
      {"a note among the snapshots",
       {{"snapshots/" + digest + ".db", "db"}, {"snapshots/notes.txt", "n"}},
       refused + ": 'snapshots/notes.txt' is not a file a backup writes"},
      {"a file in a generation's folder",
       {{"generations/0190a5a0-0000-7000-8000-000000000001/notes.txt", "n"}},
       refused +
           ": 'generations/0190a5a0-0000-7000-8000-000000000001/notes.txt' is not a file a backup writes"},
      {"a name no key may have",
       {{"attachments/a\\b.pdf", "x"}},
       refused + ": 'attachments/a\\b.pdf' at the destination: key contains a backslash"},
      {"a file named like a backup folder",
       {{"blobs", "not a folder"}},
       refused + ": 'blobs' is not a folder a backup makes"},
      {"a person's file at the top", {{"notes.txt", "n"}, {"blobs/", ""}}, refused},
      {"empty", {}, ""},
      {"empty backup folders", {{"attachments/", ""}, {"blobs/sha256/", ""}}, ""},
      {"reserved files only", {{".lease", "{}"}, {".quillstow-backup-reserve", "0"}}, ""},
      {"backup objects only",
       {{own_blob, "x"},
        {"snapshots/" + digest + ".db", "db"},
        {"attachments/json/form-1.json." + digest, "{}"},
        {"generations/0190a5a0-0000-7000-8000-000000000001/manifest.json", "{}"},
        {"blobs/cc/cc/" + digest, "sealed"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / c.name;
    fs::create_directories(root);
    for (const auto& [name, bytes] : c.files) {
      if (name.ends_with('/')) {
        fs::create_directories(root / name);
        continue;
      }
      fs::create_directories((root / name).parent_path());
      test::write_file(root / name, bytes);
    }
    make_old(root);
    const std::string before = test::run("cd " + test::shell_quote(root.string()) +
                                         " && find . -type f | LC_ALL=C sort | xargs -r -d '\\n' sha256sum")
                                   .out;
    auto opened = backup::filesystem::open_destination(root);
    if (c.answer.empty()) {
      EXPECT_TRUE(opened) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.answer);
    EXPECT_EQ(test::run("cd " + test::shell_quote(root.string()) +
                        " && find . -type f | LC_ALL=C sort | xargs -r -d '\\n' sha256sum")
                  .out,
              before);
    EXPECT_FALSE(fs::exists(root / DestinationMarker::kKey));
  }
}

TEST(PersonsFolder, AReplicaFromBeforeGenerationsOpensWithTheFilesItsManifestNames) {
  // That layout keeps its files under their own paths and names them in its root manifest.
  test::TempDir dir;
  BackupManifest legacy;
  legacy.notebook_id = "0190a5a0-0000-7000-8000-0000000000aa";
  legacy.created_at = 1700000000;
  legacy.snapshot = {"notebook.db", 2, std::string(64, 'e')};
  legacy.entries.push_back({"attachments/form-answers-1.csv", 3, std::string(64, 'f')});
  auto text = BackupManifest::write(legacy);
  ASSERT_TRUE(text) << text.error().message();
  for (const bool stranger : {false, true}) {
    const fs::path root = dir / (stranger ? "with a stranger" : "as written");
    fs::create_directories(root / "attachments");
    test::write_file(root / "manifest.json", *text);
    test::write_file(root / "notebook.db", "db");
    test::write_file(root / "attachments/form-answers-1.csv", "a,b");
    if (stranger) test::write_file(root / "attachments/contract.pdf", "%PDF");
    auto opened = backup::filesystem::open_destination(root);
    EXPECT_EQ(opened.has_value(), !stranger) << (opened ? "" : opened.error().message());
  }
}

TEST(PersonsFolder, AReclaimLeavesAPersonsFilesAmongTheBackupFolders) {
  // A destination in use, into whose backup folders a person copies files of their own: old
  // enough for any reclaim to judge, referenced by nothing.
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::Notebook nb{dir / "Field.quillstow"};
  nb.rows(2);
  nb.blob("kept");
  nb.file("attachments/json/form-1.json", R"({"k":1})");
  for (const bool seal : {false, true}) {
    SCOPED_TRACE(seal ? "sealed folder" : "plain folder");
    const fs::path root = dir / (seal ? "sealed" : "plain");
    auto opened = backup::filesystem::open_destination(root);
    ASSERT_TRUE(opened) << opened.error().message();
    std::unique_ptr<backup::BackupTransport> t =
        std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*opened));
    if (seal) t = seal_shared(std::move(t));
    ASSERT_TRUE(t);
    auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_TRUE(first) << first.error().message();
    const std::vector<std::string> persons = {"attachments/contract.pdf", "snapshots/contract.pdf",
                                              "blobs/sha256/ab/cd/holiday.jpg"};
    for (const std::string& name : persons) {
      fs::create_directories((root / name).parent_path());
      test::write_file(root / name, "the person's " + name);
    }
    // An orphan of the backup's own form beside them, which the reclaim does take.
    const std::string orphan =
        seal ? "blobs/dd/dd/" + std::string(64, 'd') : "snapshots/" + std::string(64, 'd') + ".db";
    fs::create_directories((root / orphan).parent_path());
    test::write_file(root / orphan, std::string(64, 'o'));
    make_old(root);
    nb.rows(1);
    auto second = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_GE(second->reclaimed, 1u);
    EXPECT_FALSE(fs::exists(root / orphan));
    auto deleted = backup_dispatch::delete_opened_generation(*t, first->generation_id);
    ASSERT_TRUE(deleted) << deleted.error().message;
    for (const std::string& name : persons)
      EXPECT_EQ(test::read_file(root / name), "the person's " + name) << name;
  }
}

}  // namespace
}  // namespace quillstow
