#include "canvas/blob_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "audit/capture.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "canvas_test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::NotebookFolder;
using test::TempDir;

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  random_fill(s.data(), n);
  return s;
}

using test::mode_of;

// Every name under `dir`, relative to it, in sorted order.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       ++it)
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class BlobStoreTest : public testing::Test {
 protected:
  BlobStore open_store() {
    auto s = blob_store::open(nb_.blobs(), nb_.connection());
    EXPECT_TRUE(s) << s.error().debug();
    return *s;
  }
  NotebookFolder nb_;
};

TEST_F(BlobStoreTest, FileIsNamedByTheSha256sumOfItsBytes) {
  BlobStore store = open_store();
  auto empty = blob_store::put_bytes(store, "");
  ASSERT_TRUE(empty) << empty.error().debug();
  EXPECT_EQ(*empty,
            (BlobPutOutcome{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0, false}));
  const fs::path empty_file =
      nb_.blobs() / "sha256/e3/b0/e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.bin";
  EXPECT_EQ(blob_store::blob_path(store, empty->hash), empty_file);
  EXPECT_TRUE(fs::is_regular_file(empty_file));
  EXPECT_EQ(fs::file_size(empty_file), 0u);

  // Sizes around the 64 KiB piece, and one of several pieces.
  for (std::size_t size : {1u, 65'535u, 65'536u, 65'537u, 1'000'003u}) {
    SCOPED_TRACE(size);
    const std::string bytes = random_bytes(size);
    auto put = blob_store::put_bytes(store, bytes);
    ASSERT_TRUE(put) << put.error().debug();
    const fs::path file = blob_store::blob_path(store, put->hash);
    EXPECT_EQ(test::read_file(file), bytes);
    const auto sum = test::run("sha256sum " + test::shell_quote(file.string()));
    EXPECT_EQ(sum.out.substr(0, 64), put->hash);
    EXPECT_EQ(file.stem().string(), put->hash);
    EXPECT_EQ(put->size_bytes, size);
  }
  EXPECT_EQ(nb_.sql("SELECT count(*), sum(size_bytes), sum(refcount), count(deleted_at) FROM blobs"),
            "6|1196612|0|0");
  EXPECT_EQ(
      nb_.sql("SELECT created_at = updated_at AND abs(created_at - unixepoch()) < 60 FROM blobs LIMIT 1"),
      "1");
}

TEST_F(BlobStoreTest, SameBytesTwiceKeepOneFileAndOneRow) {
  BlobStore store = open_store();
  const std::string bytes = random_bytes(200'000);
  auto first = blob_store::put_bytes(store, bytes);
  auto second = blob_store::put_bytes(store, bytes);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->deduped);
  EXPECT_TRUE(second->deduped);
  EXPECT_EQ(first->hash, second->hash);
  const std::string a = first->hash.substr(0, 2), b = first->hash.substr(2, 2);
  EXPECT_EQ(tree(nb_.blobs()),
            (std::vector<std::string>{"sha256", "sha256/" + a, "sha256/" + a + "/" + b,
                                      "sha256/" + a + "/" + b + "/" + first->hash + ".bin"}));
  EXPECT_EQ(nb_.sql("SELECT count(*) FROM blobs"), "1");
}

// The log event's `deduped` says whether the file was on disk; the outcome's whether the row was.
std::string logged(const audit::CapturedEvent& e) {
  std::string out = e.target + (e.level == audit::Level::Info ? " INFO" : " ?");
  for (const auto& f : e.fields) out += " " + f.name + "=" + f.value;
  return out;
}

TEST_F(BlobStoreTest, RowAndFileAreMendedSeparately) {
  audit::CapturingSubscriber log;
  BlobStore store = open_store();
  // A row whose file was deleted by hand: the file comes back, the row was there.
  auto put = blob_store::put_bytes(store, "lost file");
  ASSERT_TRUE(put);
  const fs::path file = blob_store::blob_path(store, put->hash);
  fs::remove(file);
  auto again = blob_store::put_bytes(store, "lost file");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->deduped);
  EXPECT_EQ(test::read_file(file), "lost file");

  // A file without a row: the row is inserted; the file is kept as it was, not compared.
  const std::string orphan_hash = sha256_hex("orphan");
  const fs::path orphan = blob_store::blob_path(store, orphan_hash);
  fs::create_directories(orphan.parent_path());
  test::write_file(orphan, "someone else's bytes");
  auto adopted = blob_store::put_bytes(store, "orphan");
  ASSERT_TRUE(adopted);
  EXPECT_FALSE(adopted->deduped);
  EXPECT_EQ(test::read_file(orphan), "someone else's bytes");
  EXPECT_EQ(nb_.sql("SELECT size_bytes FROM blobs WHERE hash = '" + orphan_hash + "'"), "6");

  const auto events = log.events_for("quillstow_svc_file::blob_store");
  ASSERT_EQ(events.size(), 3u);
  const std::string prefix = "quillstow_svc_file::blob_store INFO event=blob_store.put hash=";
  EXPECT_EQ(logged(events[0]), prefix + put->hash + " size=9 deduped=false");
  EXPECT_EQ(logged(events[1]), prefix + put->hash + " size=9 deduped=false");   // the file was gone
  EXPECT_EQ(logged(events[2]), prefix + orphan_hash + " size=6 deduped=true");  // the row was missing
}

// A new note puts the same blank document every time: once its row and file are there, a put
// neither writes nor flushes in the blob folder. The folder is made read-only under the store
// (a read-only bind mount), so any file work would fail the put.
TEST_F(BlobStoreTest, BytesAlreadyStoredAreNotWrittenAgain) {
  BlobStore store = open_store();
  auto first = blob_store::put_bytes(store, blank_document::rich_text);
  ASSERT_TRUE(first);
  const std::string dir = test::shell_quote(nb_.blobs().string());
  if (test::run("mount --bind " + dir + " " + dir + " 2>/dev/null").exit_code != 0)
    GTEST_SKIP() << "cannot mount";
  const bool read_only = test::run("mount -o remount,ro,bind " + dir + " 2>/dev/null").exit_code == 0;
  auto again = blob_store::put_bytes(store, blank_document::rich_text);
  auto other = blob_store::put_bytes(store, "not stored yet");
  test::run("umount " + dir);
  ASSERT_TRUE(read_only);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, (BlobPutOutcome{first->hash, first->size_bytes, true}));
  EXPECT_FALSE(other);  // the folder really was read-only
  // A row whose file is gone still takes the full put, which brings the file back.
  fs::remove(blob_store::blob_path(store, first->hash));
  auto mended = blob_store::put_bytes(store, blank_document::rich_text);
  ASSERT_TRUE(mended);
  EXPECT_EQ(test::read_file(blob_store::blob_path(store, first->hash)), blank_document::rich_text);
}

TEST_F(BlobStoreTest, ARowOfAnotherSizeIsAMismatchAndChangesNothing) {
  BlobStore store = open_store();
  const std::string hash = sha256_hex("twelve bytes");
  nb_.sql("INSERT INTO blobs VALUES ('" + hash + "', 999, 2, NULL, 5, 7)");
  auto put = blob_store::put_bytes(store, "twelve bytes");
  ASSERT_FALSE(put);
  const auto* mismatch = put.error().get_if<fse::BlobSizeMismatch>();
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->hash, hash);
  EXPECT_EQ(mismatch->stored, 999);
  EXPECT_EQ(mismatch->supplied, 12);
  EXPECT_EQ(put.error().message(), "blob size mismatch for hash '" + hash + "': stored 999, supplied 12");
  EXPECT_EQ(nb_.sql("SELECT * FROM blobs"), hash + "|999|2||5|7");
  // The transaction was closed: the next put works.
  EXPECT_TRUE(blob_store::put_bytes(store, "more"));
}

TEST_F(BlobStoreTest, ReadOnlyNotebookIsNotTouchedOnDisk) {
  nb_.connection().set_read_only(true);
  auto store = blob_store::open(nb_.blobs(), nb_.connection());
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(nb_.blobs()));  // opening created nothing
  for (int i = 0; i < 2; ++i) {
    auto put = blob_store::put_bytes(*store, "x");
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().is<fse::ReadOnlyBundle>());
    EXPECT_EQ(put.error().message(), "notebook bundle is open in read-only mode (forward-compat drift)");
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);
  EXPECT_TRUE(blob_store::put_file(*store, UniqueFd(pipe_fds[0])).error().is<fse::ReadOnlyBundle>());
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);  // closed all the same
  EXPECT_FALSE(fs::exists(nb_.blobs()));
  EXPECT_EQ(nb_.sql("SELECT count(*) FROM blobs"), "0");

  // What a writable session stored earlier can still be read.
  nb_.connection().set_read_only(false);
  BlobStore writable = open_store();
  auto put = blob_store::put_bytes(writable, "kept");
  ASSERT_TRUE(put);
  nb_.connection().set_read_only(true);
  auto again = blob_store::open(nb_.blobs(), nb_.connection());
  ASSERT_TRUE(again);
  EXPECT_EQ(blob_store::read_blob(*again, put->hash), "kept");
}

TEST_F(BlobStoreTest, PutFileStoresFromTheCurrentOffsetAndClosesTheFile) {
  BlobStore store = open_store();
  TempDir src;
  const std::string bytes = random_bytes(150'000);
  test::write_file(src / "in", bytes);
  const int fd = ::open((src / "in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1000, SEEK_SET), 1000);
  auto put = blob_store::put_file(store, UniqueFd(fd));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->hash, sha256_hex(std::string_view(bytes).substr(1000)));
  EXPECT_EQ(put->size_bytes, 149'000u);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

  // A source that cannot be read fails before the hash is known and leaves no temporary file.
  const int write_only = ::open((src / "in").c_str(), O_WRONLY | O_CLOEXEC);
  auto failed = blob_store::put_file(store, UniqueFd(write_only));
  ASSERT_FALSE(failed);
  const auto* io = failed.error().get_if<fse::BlobIo>();
  ASSERT_TRUE(io);
  EXPECT_EQ(io->hash, "");
  EXPECT_EQ(::fcntl(write_only, F_GETFD), -1);
  for (const auto& name : tree(nb_.blobs() / "sha256"))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(BlobStoreTest, BlankDocumentsAreTheirExactBytes) {
  BlobStore store = open_store();
  struct Case {
    std::string_view text;
    std::uint64_t size;
  };
  const Case cases[] = {{blank_document::sketch, 23},
                        {blank_document::rich_text, 26},
                        {blank_document::spreadsheet, 28},
                        {blank_document::canvas_placeholder, 29}};
  std::set<std::string> hashes;
  for (const Case& c : cases) {
    auto put = blob_store::put_bytes(store, c.text);
    ASSERT_TRUE(put);
    EXPECT_EQ(put->size_bytes, c.size);
    EXPECT_EQ(put->hash,
              test::run("printf %s " + test::shell_quote(c.text) + " | sha256sum").out.substr(0, 64));
    EXPECT_EQ(blob_store::read_blob(store, put->hash), c.text);
    hashes.insert(put->hash);
  }
  EXPECT_EQ(hashes.size(), 4u);
  // A second sketch shares the first one's blob.
  auto sketch = blob_store::put_bytes(store, blank_document::sketch);
  ASSERT_TRUE(sketch);
  EXPECT_TRUE(sketch->deduped);
  EXPECT_EQ(nb_.sql("SELECT count(*) FROM blobs"), "4");
}

TEST_F(BlobStoreTest, ReadingValidatesTheHashFirst) {
  BlobStore store = open_store();
  const std::string bytes = random_bytes(300'000);
  auto put = blob_store::put_bytes(store, bytes);
  ASSERT_TRUE(put);
  EXPECT_EQ(blob_store::read_blob(store, put->hash), bytes);

  // A reader hands out the bytes in any piece sizes.
  auto reader = blob_store::open_blob(store, put->hash);
  ASSERT_TRUE(reader);
  std::string pieces;
  char buf[10'000];
  for (std::size_t cap : {1u, 7u, 8192u, 10'000u, 3u}) {
    auto n = reader->read(buf, cap);
    ASSERT_TRUE(n);
    pieces.append(buf, *n);
  }
  auto rest = reader->read_to_end();
  ASSERT_TRUE(rest);
  EXPECT_EQ(pieces + *rest, bytes);

  std::string upper = put->hash;
  upper[10] = 'A';
  const std::string missing = sha256_hex("never stored");
  struct Case {
    std::string hash;
    std::string message;
  };
  const Case cases[] = {
      {upper, "invalid blob hash format"},
      {put->hash.substr(0, 63), "invalid blob hash format"},
      {put->hash + "0", "invalid blob hash format"},
      {"../../../../../../etc/passwd", "invalid blob hash format"},
      {"", "invalid blob hash format"},
      {missing, "blob with hash '" + missing + "' not found on disk"},
  };
  for (const Case& c : cases) {
    auto r = blob_store::read_blob(store, c.hash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // An invalid hash never reaches the disk, not even when there is no store folder at all.
  BlobStore nowhere{nb_.path() / "no-such-folder", &nb_.connection()};
  EXPECT_TRUE(blob_store::read_blob(nowhere, upper).error().is<fse::InvalidBlobHash>());
  EXPECT_TRUE(blob_store::read_blob(nowhere, missing).error().is<fse::BlobMissingOnDisk>());
}

TEST_F(BlobStoreTest, LinksInsideTheStoreAreNotFollowed) {
  BlobStore store = open_store();
  TempDir outside;
  const std::string hash = sha256_hex("secret");
  const std::string a = hash.substr(0, 2), b = hash.substr(2, 2);
  // The same layout outside the bundle, reachable through a link at each level in turn.
  fs::create_directories(outside / a / b);
  test::write_file(outside / a / b / (hash + ".bin"), "secret");
  const fs::path level1 = nb_.blobs() / "sha256" / a;

  ASSERT_EQ(::symlink((outside / a).c_str(), level1.c_str()), 0);
  auto r = blob_store::read_blob(store, hash);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::BlobIo>()) << r.error().debug();
  // A put through the link fails too, and writes nothing outside.
  auto put = blob_store::put_bytes(store, "secret");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().get_if<fse::BlobIo>()->hash, hash);
  EXPECT_EQ(tree(outside.path()).size(), 3u);
  fs::remove(level1);

  fs::create_directories(level1);
  ASSERT_EQ(::symlink((outside / a / b).c_str(), (level1 / b).c_str()), 0);
  EXPECT_TRUE(blob_store::read_blob(store, hash).error().is<fse::BlobIo>());
  fs::remove(level1 / b);

  fs::create_directories(level1 / b);
  ASSERT_EQ(::symlink((outside / a / b / (hash + ".bin")).c_str(), (level1 / b / (hash + ".bin")).c_str()),
            0);
  EXPECT_TRUE(blob_store::read_blob(store, hash).error().is<fse::BlobIo>());
  fs::remove(level1 / b / (hash + ".bin"));

  // A FIFO in a blob's place is refused, not waited on.
  ASSERT_EQ(::mkfifo((level1 / b / (hash + ".bin")).c_str(), 0600), 0);
  EXPECT_EQ(test::within_seconds(
                10, [&] { return blob_store::read_blob(store, hash).error().is<fse::BlobIo>() ? 0 : 1; }),
            0);

  // The store folder itself as a link: opening and reading refuse it.
  TempDir bundle;
  ASSERT_EQ(::symlink(nb_.blobs().c_str(), (bundle / "blobs").c_str()), 0);
  const mode_t before = mode_of(outside.path());
  ASSERT_EQ(::symlink(outside.path().c_str(), (bundle / "other").c_str()), 0);
  EXPECT_TRUE(blob_store::open(bundle / "blobs", nb_.connection()).error().is<fse::BlobIo>());
  EXPECT_TRUE(blob_store::open(bundle / "other", nb_.connection()).error().is<fse::BlobIo>());
  EXPECT_EQ(mode_of(outside.path()), before);  // the link's target kept its mode
  BlobStore linked{bundle / "blobs", &nb_.connection()};
  EXPECT_TRUE(blob_store::read_blob(linked, sha256_hex("")).error().is<fse::BlobIo>());
}

TEST_F(BlobStoreTest, ModesOfFoldersAndFiles) {
  // As nobody, with an empty umask: only the modes the store sets itself can make the result
  // private, and another user is then kept out.
  TempDir work;
  ::chmod(work.path().c_str(), 0777);
  const fs::path root = work / "bundle" / "blobs";
  const int status = test::as_nobody([&] {
    ::umask(0);
    auto conn = db::open_connection((work / "nb.db").string());
    if (!conn) return 10;
    fs::create_directories(root);  // 0777 before the store narrows it
    auto store = blob_store::open(root, *conn);
    if (!store) return 11;
    // The file phase needs no row; the missing table fails only the database phase.
    auto put = blob_store::put_bytes(*store, "private");
    if (put || !put.error().is<fse::Sqlite>()) return 12;
    const std::string hash = sha256_hex("private");
    const fs::path file = blob_store::blob_path(*store, hash);
    if (mode_of(root) != 0700 || mode_of(root / "sha256") != 0700) return 13;
    if (mode_of(file.parent_path()) != 0777 || mode_of(file.parent_path().parent_path()) != 0777) return 14;
    if (mode_of(file) != 0600) return 15;
    return 0;
  });
  EXPECT_EQ(status, 0);
  const fs::path file = root / blob_files::relative_path(sha256_hex("private"));
  EXPECT_EQ(test::read_file(file), "private");  // left as an orphan, as designed
  const int other = test::in_child([&] {
    if (::setgid(65533) != 0 || ::setuid(65533) != 0) return 99;
    return ::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1;
  });
  EXPECT_EQ(other, 0);
}

TEST(BlobStoreProcesses, TwoProcessesStoringTheSameBytesLeaveOneFileAndOneRow) {
  NotebookFolder nb;
  ASSERT_TRUE(blob_store::open(nb.blobs(), nb.connection()));
  for (int round = 0; round < 4; ++round) {
    const std::string bytes = random_bytes(4'000'000 + round);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);  // both start when the pipe closes
        auto conn = db::open_connection(nb.db_path().string());
        if (!conn) ::_exit(10);
        auto store = blob_store::open(nb.blobs(), *conn);
        if (!store) ::_exit(11);
        auto put = blob_store::put_bytes(*store, bytes);
        if (!put) ::_exit(12);
        ::_exit(put->deduped ? 1 : 0);  // tells which one inserted the row
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int inserted = 0, deduped = 0;
    for (pid_t pid : children) {
      int st = 0;
      ::waitpid(pid, &st, 0);
      ASSERT_TRUE(WIFEXITED(st));
      ASSERT_LE(WEXITSTATUS(st), 1) << "child failed with " << WEXITSTATUS(st);
      (WEXITSTATUS(st) == 0 ? inserted : deduped)++;
    }
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(deduped, 1);
    const std::string hash = sha256_hex(bytes);
    EXPECT_EQ(nb.sql("SELECT count(*), size_bytes FROM blobs WHERE hash = '" + hash + "'"),
              "1|" + std::to_string(bytes.size()));
    const fs::path file = nb.blobs() / blob_files::relative_path(hash);
    EXPECT_EQ(tree(file.parent_path()), std::vector<std::string>{hash + ".bin"});
    EXPECT_EQ(test::read_file(file), bytes);
  }
  EXPECT_EQ(nb.sql("SELECT count(*) FROM blobs"), "4");
  for (const auto& name : tree(nb.blobs() / "sha256"))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace quillstow
