// Objects that are not the backup's at a destination: a person's small note, names of the
// temporary form of other programs, a storage console's folder placeholder and a key with a
// backslash. At each transport (a folder, the object-store stand-in and the paired-host
// stand-in, each sealed as remote destinations always are, and the folder also plain) such
// objects beside the backup's folders are never read, so backups, their reclaim, verification and
// deletes go on. Odd objects inside the backup's folders (a note, a thumbnail cache, a file in a
// generation's folder, a key no key may be, a folder placeholder) block no delete and are never
// removed; the listing names each once, so that the person can find it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/fingerprint.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/host_transport.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/backup_run.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "host_stand_in.hpp"
#include "object_store_fixture.hpp"
#include "op_helpers.hpp"
#include "paired_host.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

struct Stray {
  std::string key;
  std::string body;
};

// Beside the backup's folders, at the top of the destination.
const std::vector<Stray> kBeside = {
    {"notes.txt", "hello"}, {".tmpAb12Cde", "x"}, {".tmp-b12Cd", "x"}, {"photos/", ""}, {"back\\slash", "x"},
};

// Where the objects of one destination end up, and how a stray one is put there directly.
struct Place {
  std::string name;
  std::unique_ptr<backup::BackupTransport> transport;
  std::function<bool(const Stray&)> plant;  // false: this place cannot hold such a key
  std::function<void(const Stray&)> remove;
  std::function<void()> age = nullptr;  // makes every object two hours old, where it can
};

envelope::SecretKey fresh_key() {
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  return key;
}

std::unique_ptr<backup::BackupTransport> sealed(std::unique_ptr<backup::BackupTransport> inner) {
  auto made = backup::engine::establish_encryption(std::move(inner), as_bytes(std::string_view("stray pass")),
                                                   fresh_key(), {19456, 2, 1});
  EXPECT_TRUE(made) << made.error().message();
  if (!made) return nullptr;
  return std::move(*made);
}

// A key as a file below `root`: a trailing slash makes a folder.
bool plant_file(const fs::path& root, const Stray& s) {
  if (s.key.ends_with('/')) return fs::create_directories(root / s.key.substr(0, s.key.size() - 1));
  fs::create_directories((root / s.key).parent_path());
  test::write_file(root / s.key, s.body);
  return true;
}
void remove_file(const fs::path& root, const Stray& s) {
  fs::remove_all(root / (s.key.ends_with('/') ? s.key.substr(0, s.key.size() - 1) : s.key));
}

struct StrayObjects : ::testing::Test {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  test::Notebook nb{dir / "Field.quillstow"};

  void SetUp() override {
    nb.rows(6);
    nb.blob(std::string(20000, 's'));
    nb.file("attachments/json/form-1.json", R"({"s":1})");
  }

  std::string back_up(backup::BackupTransport& t) {
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return "";
    }
    return r->generation_id;
  }
  std::vector<std::string> listed(backup::BackupTransport& t) {
    auto scope = backup::engine::RunScope::adopt_or_bind(t, "run-list");
    auto listing = backup::engine::list_generations(t);
    EXPECT_TRUE(listing) << listing.error().message();
    std::vector<std::string> ids;
    if (listing)
      for (const auto& [id, manifest] : listing->manifests) ids.push_back(*id);
    return ids;
  }

  void exercise(Place& place) {
    SCOPED_TRACE(place.name);
    ASSERT_TRUE(place.transport);
    backup::BackupTransport& t = *place.transport;
    const std::string first = back_up(t);
    ASSERT_FALSE(first.empty());
    for (const Stray& s : kBeside) place.plant(s);

    // The strays beside the layout neither block a backup nor its reclaim, and stay.
    nb.blob("second");
    const std::string second = back_up(t);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(listed(t), (std::vector<std::string>{first, second}));
    {
      auto scope = backup::engine::RunScope::adopt_or_bind(t, "run-verify");
      auto verified = backup::engine::verify_with_events(t, std::nullopt);
      EXPECT_TRUE(verified) << verified.error().message();
    }
    auto deleted = backup_dispatch::delete_opened_generation(t, first);
    EXPECT_TRUE(deleted) << deleted.error().message;
    EXPECT_EQ(listed(t), (std::vector<std::string>{second}));
    nb.blob("third");
    const std::string third = back_up(t);
    ASSERT_FALSE(third.empty());

    // Inside the backup's folders, odd objects of every kind at once: a delete leaves each
    // where it is, removes the rest and answers ok; the listing names each once. On a folder
    // they are old enough for any reclaim to judge.
    const std::vector<std::pair<Stray, std::string>> inside = {
        {{"blobs/notes.txt", "hello"},
         "'blobs/notes.txt' is not an object a backup writes; it is left where it is"},
        {{"snapshots/Thumbs.db", "thumbs"},
         "'snapshots/Thumbs.db' is not an object a backup writes; it is left where it is"},
        {{"generations/" + second + "/notes.txt", "hello"},
         "'generations/" + second + "/notes.txt' is not an object a backup writes; it is left where it is"},
        {{"blobs/back\\slash", "x"}, "'blobs/back\\slash' at the destination: key contains a backslash"},
        {{"blobs/photos/", ""}, "'blobs/photos/' at the destination: key has a trailing separator"},
    };
    std::vector<std::string> named;
    for (const auto& [stray, name] : inside)
      if (place.plant(stray)) named.push_back(name);
    if (place.age) place.age();
    const auto odd = [&] {
      auto scope = backup::engine::RunScope::adopt_or_bind(t, "run-odd");
      auto listing = backup::engine::list_generations(t);
      EXPECT_TRUE(listing) << listing.error().message();
      auto found = backup_dispatch::odd_objects(t, *listing);
      EXPECT_TRUE(found) << found.error().message();
      std::ranges::sort(*found);
      return *found;
    };
    std::ranges::sort(named);
    EXPECT_EQ(odd(), named);
    auto deleted_second = backup_dispatch::delete_opened_generation(t, second);
    ASSERT_TRUE(deleted_second) << deleted_second.error().message;
    EXPECT_EQ(listed(t), (std::vector<std::string>{third}));
    EXPECT_EQ(odd(), named);
    nb.blob("fourth");
    const std::string fourth = back_up(t);
    ASSERT_FALSE(fourth.empty());
    auto deleted_third = backup_dispatch::delete_opened_generation(t, third);
    ASSERT_TRUE(deleted_third) << deleted_third.error().message;
    EXPECT_EQ(odd(), named);
    {
      auto scope = backup::engine::RunScope::adopt_or_bind(t, "run-verify");
      auto verified = backup::engine::verify_with_events(t, std::nullopt);
      EXPECT_TRUE(verified) << verified.error().message();
    }
  }
};

TEST_F(StrayObjects, AFolderReadsOnlyItsOwnFolders) {
  for (const bool seal : {false, true}) {
    const fs::path root = dir / (seal ? "sealed" : "plain");
    auto opened = backup::filesystem::open_destination(root);
    ASSERT_TRUE(opened) << opened.error().message();
    std::unique_ptr<backup::BackupTransport> t =
        std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*opened));
    Place place{
        seal ? "sealed folder" : "plain folder", seal ? sealed(std::move(t)) : std::move(t),
        // A folder placeholder is an empty folder here: it is there, but no object.
        [&](const Stray& s) { return plant_file(root, s) && !s.key.ends_with('/'); },
        [&](const Stray& s) { remove_file(root, s); },
        [&] {
          test::run("find " + test::shell_quote(root.string()) + " -exec touch -h -d '2 hours ago' {} +");
        }};
    exercise(place);
  }
}

TEST_F(StrayObjects, AnObjectStoreReadsOnlyItsOwnFolders) {
  if (!test::S3rverStandIn::installed()) GTEST_SKIP() << test::kS3rverMissing;
  test::S3rverStandIn s3("strays");
  ASSERT_NE(s3.server.port(), 0);
  auto inner = test::stand_in_transport(s3.cert, s3.server.port(), "strays", records::Addressing::Path);
  ASSERT_TRUE(inner);
  auto t = sealed(std::move(inner));
  ASSERT_TRUE(t);
  auto& raw = static_cast<backup::EnvelopeTransport&>(*t).inner();
  Place place{"object store", std::move(t),
              [&](const Stray& s) {
                auto scope = backup::engine::RunScope::adopt_or_bind(raw, "run-plant");
                auto put = raw.put_object(s.key, s.body);
                EXPECT_TRUE(put) << s.key << ": " << put.error().message();
                return put.has_value();
              },
              [&](const Stray& s) {
                auto scope = backup::engine::RunScope::adopt_or_bind(raw, "run-plant");
                EXPECT_TRUE(raw.delete_object(s.key));
              }};
  exercise(place);
}

TEST_F(StrayObjects, APairedHostReadsOnlyItsOwnFolders) {
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  test::StandInHost host{cert, test::plain_host_config()};
  auto inner = test::stand_in_host_transport(cert, host);
  ASSERT_TRUE(inner);
  inner->run_binding()->bind_run("establish");
  auto t = sealed(std::move(inner));
  ASSERT_TRUE(t);
  const fs::path objects = host.store() / "objects";
  Place place{"paired host", std::move(t),
              // The stand-in keeps objects as files: a folder placeholder has no file to list.
              [&](const Stray& s) { return !s.key.ends_with('/') && plant_file(objects, s); },
              [&](const Stray& s) { remove_file(objects, s); }};
  exercise(place);
}

}  // namespace
}  // namespace quillstow
