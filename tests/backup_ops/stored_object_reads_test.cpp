// What a run reads of the objects already stored at a folder destination, and what it does when
// those reads fail: the stored snapshot of an unchanged notebook is read once per run (by the
// gate) and still replaced from the run's own copy when damaged; a stored object whose file
// reads with an I/O error (a bad sector, made here through the folder transport's read seam)
// counts as damaged and is replaced by a new file; where the replacement fails too, the message
// names the object; an entry that is no file under a new object's name is named as what it is.
// After each table every acknowledged generation is restored and judged with sha256sum and the
// sqlite3 shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "backup/engine/encryption.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/run_scope.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup/registry/damaged_objects.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/folder_io.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/restore.hpp"
#include "bad_sector.hpp"
#include "base/sha256.hpp"
#include "base/unique_fd.hpp"
#include "destination_kinds.hpp"
#include "forwarding_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::BackupTransport;
using test::bundle_files;
using test::shell_quote;
using test::sorted_dump;

// Sits right above the folder (below the encrypting view): counts, per key, the reads of whole
// objects and the stored bytes they brought.
class ReadRecorder final : public test::ForwardingTransport {
 public:
  explicit ReadRecorder(std::unique_ptr<BackupTransport> inner) : ForwardingTransport(std::move(inner)) {}

  struct Tally {
    int reads = 0;
    std::uint64_t bytes = 0;
  };
  Tally of(const std::string& key) {
    std::lock_guard lock(mutex_);
    return tallies_[key];
  }
  void clear() {
    std::lock_guard lock(mutex_);
    tallies_.clear();
  }

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    auto r = ForwardingTransport::get_object(key);
    note(key, r ? r->size() : 0);
    return r;
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    auto r = ForwardingTransport::get_record(key, limit);
    note(key, r ? r->size() : 0);
    return r;
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    struct Counting final : ByteSink {
      ByteSink& inner;
      std::uint64_t seen = 0;
      explicit Counting(ByteSink& s) : inner(s) {}
      std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
        auto n = inner.write(bytes);
        if (n) seen += *n;
        return n;
      }
      std::expected<void, IoError> flush() override { return inner.flush(); }
    } counting(sink);
    auto r = ForwardingTransport::get_object_to(key, counting);
    note(key, counting.seen);
    return r;
  }

 private:
  void note(std::string_view key, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    Tally& t = tallies_[std::string(key)];
    ++t.reads;
    t.bytes += bytes;
  }
  std::mutex mutex_;
  std::map<std::string, Tally> tallies_;
};

using test::BadSector;

// A folder mounted read-only onto itself for the life of the object, so that nothing in it can
// be written or replaced; `mounted()` is false where mounting is not permitted.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const fs::path& at) : at_(at) {
    const std::string q = shell_quote(at.string());
    mounted_ = test::run("mount --bind " + q + " " + q + " 2>/dev/null").exit_code == 0;
    if (mounted_ && test::run("mount -o remount,bind,ro " + q + " 2>/dev/null").exit_code != 0) {
      test::run("umount " + q);
      mounted_ = false;
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) test::run("umount " + shell_quote(at_.string()));
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

struct Generation {
  std::string id, files, dump;
};

// A folder destination, plain or sealed, with the recorder right above the folder.
class StoredReads : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto folder = backup::filesystem::open_destination(root_);
    ASSERT_TRUE(folder) << folder.error().message();
    auto recorder = std::make_unique<ReadRecorder>(
        std::make_unique<backup::filesystem::FilesystemTransport>(std::move(*folder)));
    recorder_ = recorder.get();
    if (!GetParam()) {
      transport_ = std::move(recorder);
      return;
    }
    envelope::SecretKey key;
    randombytes_buf(key.data(), 32);
    auto sealed = backup::engine::establish_encryption(
        std::move(recorder), as_bytes(std::string_view("pass")), key, {19456, 2, 1});
    ASSERT_TRUE(sealed) << sealed.error().message();
    transport_ = std::move(*sealed);
  }

  test::Notebook& notebook(const std::string& name) {
    notebooks_.push_back(std::make_unique<test::Notebook>(dir_ / (name + ".quillstow")));
    notebooks_.back()->rows(3);
    return *notebooks_.back();
  }

  std::expected<backup_dispatch::BackupRunOutcome, FileServiceError> back_up(test::Notebook& nb) {
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_);
    if (r)
      acknowledged_.push_back(
          {r->generation_id, bundle_files(nb.root()), sorted_dump(nb.root() / "notebook.db")});
    return r;
  }

  // The stored name of the snapshot a generation (the newest when none is named) names.
  std::string snapshot_name(std::string generation = {}) {
    const GenerationId id{generation.empty() ? acknowledged_.back().id : generation};
    auto manifest = backup::engine::require_generation_manifest(*transport_, id);
    EXPECT_TRUE(manifest) << manifest.error().message();
    return *destination::snapshot_key(id, manifest->snapshot.sha256, backup::engine::naming_of(*transport_));
  }
  // The stored name of a blob holding `bytes`.
  std::string blob_name(std::string_view bytes) {
    const GenerationId id{acknowledged_.back().id};
    return *destination::generation_file_key(id, test::blob_path(bytes), sha256_hex(bytes),
                                             backup::engine::naming_of(*transport_));
  }

  // Every acknowledged generation restores to the notebook as it was backed up.
  void restore_all() {
    for (const Generation& g : acknowledged_) {
      const fs::path parent = dir_ / "out" / g.id;
      fs::create_directories(parent);
      command_dto::RestoreRequest request{
          command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}}, g.id, parent.string(),
          "Back"};
      auto r = backup_dispatch::restore_opened(*transport_, request, GenerationId{g.id}, parent, "Back");
      ASSERT_TRUE(r) << g.id << ": " << r.error().message;
      EXPECT_EQ(bundle_files(parent / "Back.quillstow"), g.files) << g.id;
      EXPECT_EQ(sorted_dump(parent / "Back.quillstow/notebook.db"), g.dump) << g.id;
    }
  }

  test::TempDir dir_;
  test::ScratchTmpdir tmp_;
  fs::path root_ = dir_ / "dest";
  ReadRecorder* recorder_ = nullptr;
  std::unique_ptr<BackupTransport> transport_;
  std::vector<std::unique_ptr<test::Notebook>> notebooks_;
  std::vector<Generation> acknowledged_;
};

// A notebook backed up, then backed up again unchanged after its stored snapshot met one of
// these: the run reads the stored snapshot as often as the table says, counts a replacement
// when it made one, and every generation restores.
TEST_P(StoredReads, AnUnchangedNotebooksStoredSnapshotIsReadOnceAndMendedWhenDamaged) {
  test::Notebook& nb = notebook("Field");
  nb.blob("a picture");
  ASSERT_TRUE(back_up(nb));
  struct Case {
    const char* what;
    // Changes the stored snapshot's file (given its path); answers the guard that lasts the run.
    std::function<std::shared_ptr<void>(const fs::path&)> damage;
    int reads;      // whole reads of the stored snapshot in the run
    bool replaced;  // the run replaced it
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) { return std::shared_ptr<void>(); }, 1, false},
      {"a byte turned",
       [](const fs::path& file) {
         test::flip_byte(file, 100);
         return std::shared_ptr<void>();
       },
       2, true},
      {"cut short",
       [](const fs::path& file) {
         fs::resize_file(file, fs::file_size(file) - 1);
         return std::shared_ptr<void>();
       },
       1, true},
      {"unreadable where it lies",
       [](const fs::path& file) { return std::shared_ptr<void>(std::make_shared<BadSector>(file)); }, 2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = snapshot_name();
    const fs::path file = root_ / name;
    const std::uint64_t stored_size = fs::file_size(file);
    auto guard = c.damage(file);
    recorder_->clear();
    auto r = back_up(nb);
    ASSERT_TRUE(r) << r.error().message();
    if (std::string_view(c.what) == "unreadable where it lies") {
      EXPECT_GT(BadSector::hits(), 0);
    }
    guard.reset();
    EXPECT_EQ(snapshot_name(), name);  // the notebook was unchanged
    const ReadRecorder::Tally tally = recorder_->of(name);
    EXPECT_EQ(tally.reads, c.reads);
    EXPECT_EQ(r->objects_replaced, c.replaced ? 1u : 0u);
    if (!c.replaced) {
      EXPECT_EQ(tally.bytes, stored_size);
      EXPECT_EQ(r->objects_written, 1u);  // format.json alone
    }
  }
  restore_all();
}

// A file whose stored object reads with an I/O error, sent again by a second notebook that holds
// it: the object is replaced by a new file and counted. Where that replacement cannot be made
// (its folder read-only), the run fails naming the object and the error; so does the gate of an
// unchanged notebook whose stored snapshot cannot be replaced. Every acknowledged generation
// restores afterwards.
TEST_P(StoredReads, AnUnreadableStoredObjectIsReplacedOrNamed) {
  test::Notebook& first = notebook("First");
  const std::string picture = first.blob(std::string(300000, 'p'));
  ASSERT_TRUE(back_up(first));
  const std::string first_generation = acknowledged_.back().id;

  const fs::path blob_file = root_ / blob_name(picture);
  {
    BadSector bad(blob_file);
    test::Notebook& again = notebook("Again");
    again.blob(picture);
    auto r = back_up(again);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_GT(BadSector::hits(), 0);
    EXPECT_EQ(r->objects_replaced, 1u);
  }

  struct Case {
    const char* what;
    std::function<fs::path()> object;  // the stored file that reads with EIO
    std::function<test::Notebook&()> sender;
  };
  const Case cases[] = {
      {"a sent file", [&] { return root_ / blob_name(picture); },
       [&]() -> test::Notebook& {
         test::Notebook& third = notebook("Third");
         third.blob(picture);
         return third;
       }},
      {"an unchanged notebook's snapshot", [&] { return root_ / snapshot_name(first_generation); },
       [&]() -> test::Notebook& { return first; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path object = c.object();
    const std::string key = fs::relative(object, root_).string();
    test::Notebook& sender = c.sender();
    BadSector bad(object);
    ReadOnlyFolder frozen(object.parent_path());
    if (!frozen.mounted()) GTEST_SKIP() << "a folder cannot be mounted read-only here";
    auto r = backup_dispatch::run_backup(sender.bundle.connection, sender.root(), *transport_);
    ASSERT_FALSE(r);
    EXPECT_GT(BadSector::hits(), 0);
    const std::string message = r.error().message();
    EXPECT_NE(message.find("'" + key + "'"), std::string::npos) << message;
    EXPECT_NE(message.find("could not be replaced"), std::string::npos) << message;
    EXPECT_NE(message.find("(os error 30)"), std::string::npos) << message;
  }
  restore_all();
}

// A blob whose stored object reads with an I/O error while every backup reuses it unread: the
// restore fails naming the file and the object is remembered for the destination, so the next
// backup of the unchanged notebook sends the file and replaces the object; then every
// generation restores.
TEST_P(StoredReads, AnUnreadableObjectARestoreFoundIsReplacedByTheNextBackup) {
  const fs::path app_data = dir_ / "app-data";
  fs::create_directories(app_data);
  backup_dispatch::BackupRunOptions options;
  options.app_data_dir = app_data;
  test::Notebook& nb = notebook("Kept");
  const std::string picture = nb.blob(std::string(200000, 'k'));
  auto first = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_, options);
  ASSERT_TRUE(first) << first.error().message();
  acknowledged_.push_back(
      {first->generation_id, bundle_files(nb.root()), sorted_dump(nb.root() / "notebook.db")});
  const std::string key = blob_name(picture);
  {
    BadSector bad(root_ / key);
    const fs::path parent = dir_ / "damaged";
    fs::create_directories(parent);
    command_dto::RestoreRequest request{
        command_dto::DestinationRef{command_dto::destination_ref::Registered{"x"}}, first->generation_id,
        parent.string(), "Back"};
    auto restored = backup_dispatch::restore_opened(*transport_, request, GenerationId{first->generation_id},
                                                    parent, "Back", {}, app_data);
    ASSERT_FALSE(restored);
    EXPECT_GT(BadSector::hits(), 0);
    EXPECT_NE(restored.error().message.find("'" + test::blob_path(picture) + "' is damaged"),
              std::string::npos)
        << restored.error().message;
    EXPECT_EQ(backup::damaged_objects::remembered(app_data, transport_->destination_id()),
              backup::damaged_objects::ObjectNames{key});
    auto again = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *transport_, options);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->objects_replaced, 1u);
    acknowledged_.push_back(
        {again->generation_id, bundle_files(nb.root()), sorted_dump(nb.root() / "notebook.db")});
  }
  EXPECT_TRUE(backup::damaged_objects::remembered(app_data, transport_->destination_id()).empty());
  restore_all();
}

INSTANTIATE_TEST_SUITE_P(Folders, StoredReads, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Sealed" : "Plain"); });

// An entry that is no file under the name a run would give a new object: the run fails naming
// it as what it is, and the entry stays.
TEST(StoredObjectNames, AnEntryThatIsNoFileIsNamedAsSuch) {
  test::TempDir dir;
  test::ScratchTmpdir tmp;
  struct Case {
    const char* what;
    std::string make;  // shell command run in the entry's folder, on the name $N
    std::string named;
  };
  const Case cases[] = {
      {"fifo", "mkfifo \"$N\"", "is a named pipe (FIFO)"},
      {"symlink", "ln -s /etc/hostname \"$N\"", "is a symbolic link"},
      {"folder", "mkdir \"$N\"", "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir / (std::string(c.what) + "-dest");
    test::Notebook nb(dir / (std::string(c.what) + ".quillstow"));
    nb.rows(2);
    const std::string bytes = nb.blob(std::string("picture of a ") + c.what);
    const std::string key = test::blob_path(bytes);
    fs::create_directories((root / key).parent_path());
    ASSERT_EQ(test::run("cd " + shell_quote((root / key).parent_path().string()) +
                        " && N=" + shell_quote((root / key).filename().string()) + " && " + c.make)
                  .exit_code,
              0);
    auto t = backup::filesystem::open_destination(root);
    ASSERT_TRUE(t) << t.error().message();
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), *t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup failed during write: '" + key + "' at the destination " + c.named +
                                       ", not a backup object; move it out of the way and back up again");
    struct stat st;
    EXPECT_EQ(::lstat((root / key).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

}  // namespace
}  // namespace quillstow
