/*
 * Exercises the folder destination against real files in a scratch folder, with the system's own
 * tools (find, cmp, stat, sha256sum, jq, strace) as judges beside the transport's answers. A
 * typical test builds a FolderFixture, whose destination is made only when it is opened, puts
 * objects or plants files directly under the root, and then checks contents, modes, error texts
 * and leftover temporaries. The free-space probe in the fixture must be in place before the open,
 * because opening decides on the reservation file. The flush tests work as a pair: one re-runs
 * this program under strace with a variable set, and the other does the traced writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/format/destination_marker.hpp"
#include "backup/format/object_key.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "file_errors/backup_errors.hpp"
#include "folder_fixture.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::ObjectMeta;
using backup::filesystem::FilesystemTransport;
using test::FolderFixture;
using test::read_file;
using test::run;
using test::shell_quote;
using test::write_file;

// Paths go into shell command lines through here, because some scratch folders below take their
// names from test cases with spaces and an apostrophe, such as "a web app's manifest", which the
// shell would otherwise split or misread.
std::string q(const fs::path& p) { return shell_quote(p.string()); }

// A source of `length` bytes of `fill` that may fail once `fail_after` bytes were given.
class PatternSource final : public ByteSource {
 public:
  // The length is what the source really supplies, which the tests set apart from the length they
  // declare to the transport.
  PatternSource(std::uint64_t length, char fill, std::optional<std::uint64_t> fail_after = std::nullopt)
      : left_(length), fill_(fill), fail_after_(fail_after) {}
  // Gives as much as fits the caller's buffer and then 0 once nothing is left, which marks the end
  // of the stream.
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    // The check comes before the read and looks only at what was already given, so the read that
    // crosses the limit still succeeds whole and the one after it fails. With a limit of 65536 and
    // 65536-byte reads, the first read succeeds and the second returns EIO.
    if (fail_after_ && given_ >= *fail_after_) return std::unexpected(IoError::from_errno(EIO));
    // The minimum is taken in 64 bits, so a length beyond size_t is not cut before the comparison;
    // the result never exceeds the buffer and fits the cast.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    std::fill_n(buf.data(), n, static_cast<std::uint8_t>(fill_));
    left_ -= n;
    given_ += n;
    return n;
  }

 private:
  std::uint64_t left_;
  char fill_;
  std::optional<std::uint64_t> fail_after_;
  // Counts the bytes handed out so far and is compared with the failure limit, so it must grow by
  // the same amount as left_ shrinks.
  std::uint64_t given_ = 0;
};

// Writes over an existing object with a source that is short, long or failing, and requires an
// error each time, with the old bytes still under the name. A write may therefore take the
// object's name only after its length has been checked.
TEST(FolderWrite, FaultsLeaveThePreviousObjectAndNoTemporary) {
  struct Case {
    const char* name;
    // The length told to the transport; it differs from the supplied length in the cases that are
    // about size.
    std::uint64_t declared;
    std::uint64_t supplied;
    std::optional<std::uint64_t> fail_after;
    std::string message;
  };
  // The byte counts in the messages show when reading stops. With 20 declared, a source of 30 fits
  // one read and all 30 are reported. With 100000 declared and 200000 supplied, the count is
  // 131072, two pieces of 65536: the first is still within the declared length, the second passes
  // it, and the rest is not read.
  const Case cases[] = {
      {"short source", 20, 10, {}, "backup failed during write: 10 bytes arrived, not the 20 declared"},
      {"long source", 20, 30, {}, "backup failed during write: 30 bytes arrived, not the 20 declared"},
      {"long source over many pieces",
       100000,
       200000,
       {},
       "backup failed during write: 131072 bytes arrived, not the 100000 declared"},
      {"source read error", 200000, 200000, 65536, "backup failed during read: uncategorized error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh destination for each case, so a temporary left by one cannot be blamed on another.
    FolderFixture f;
    FilesystemTransport t = f.open();
    ASSERT_TRUE(t.put_object("generations/g/obj", "previous bytes"));
    // The copy lies beside the destination root, not in it, so it is no part of what the transport
    // sees.
    run("cp " + q(f.root / "generations/g/obj") + " " + q(f.dir / "before"));
    PatternSource source(c.supplied, 'x', c.fail_after);
    auto w = t.put_object_from_file("generations/g/obj", source, c.declared);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is<fse::BackupIo>());
    EXPECT_EQ(w.error().message(), c.message);
    EXPECT_EQ(run("cmp " + q(f.root / "generations/g/obj") + " " + q(f.dir / "before")).exit_code, 0);
    EXPECT_EQ(test::leftover_temporaries(f.root), "");
  }
}

// Three ways the file system itself refuses a write. Each must leave what was there before and
// clear away its own temporary, and the full disk must have an error type of its own.
TEST(FolderWrite, FullFileSystemRefusedPermissionAndAFolderInTheWay) {
  {  // a 1 MiB file system
    // The fixture's probe reports 10 MiB whatever the mount really holds. That is below the 64 MiB
    // of the reservation, so the open does not try to write one here, and the later put is what
    // fills the file system.
    FolderFixture f;
    test::SmallTmpfs small(f.root, "1m");
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    FilesystemTransport t = f.open();
    ASSERT_TRUE(t.put_object("obj", "previous bytes"));
    // Twice the size of the mount, so the write runs out of room partway, after the source has
    // already been read from.
    PatternSource source(2 * 1024 * 1024, 'x');
    auto w = t.put_object_from_file("obj", source, 2 * 1024 * 1024);
    ASSERT_FALSE(w);
    // A full disk is said to be one, with what to free.
    EXPECT_TRUE(w.error().is<fse::DestinationInsufficientSpace>());
    EXPECT_EQ(w.error().message(),
              "the backup disk is full: free space on it (delete older backups there, or other files on that "
              "disk) and try again");
    EXPECT_EQ(read_file(f.root / "obj"), "previous bytes");
    EXPECT_EQ(test::leftover_temporaries(f.root), "");
  }
  {  // a folder the writing user may not write in
    FolderFixture f;
    FilesystemTransport t = f.open();
    ASSERT_TRUE(t.put_object("obj", "previous bytes"));
    ::chmod(f.dir.path().c_str(), 0755);
    ::chmod(f.root.c_str(), 0755);
    // Opening narrows the root to 0700, so it is widened to 0755 first: the other user can then
    // enter and look but not create a file. The outcome comes back as a number: 0 for the expected
    // refusal, 1 for a write that went through, 2 for a different message.
    const int code = test::as_nobody([&] {
      auto w = t.put_object("obj", "new bytes");
      if (w) return 1;
      return w.error().message() == "backup destination is unavailable: permission denied (os error 13)" ? 0
                                                                                                         : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(f.root / "obj"), "previous bytes");
    EXPECT_EQ(test::leftover_temporaries(f.root), "");
  }
  {  // a folder where the object should go
    FolderFixture f;
    FilesystemTransport t = f.open();
    // The folder is not empty, so its content would show whether the put had cleared it to make
    // way. A file cannot be renamed over a folder, which is error 21.
    fs::create_directories(f.root / "blobs" / "ab");
    write_file(f.root / "blobs" / "ab" / "inside", "kept");
    auto w = t.put_object("blobs/ab", "bytes");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "backup destination is unavailable: is a directory (os error 21)");
    EXPECT_EQ(read_file(f.root / "blobs" / "ab" / "inside"), "kept");
    EXPECT_EQ(test::leftover_temporaries(f.root), "");
  }
}

// The modes rest on the process mask set at the start: 0777 under a mask of 022 gives the 755
// expected for the folder further up, while 700 and 600 come from explicit narrowing.
TEST(FolderWrite, ModesOfTheRootParentsObjectsAndMarker) {
  FolderFixture f;
  ::umask(022);
  FilesystemTransport t = f.open();
  ASSERT_TRUE(t.put_object("top", "1"));
  ASSERT_TRUE(t.put_object("generations/g1/files/a/b", "2"));
  // Asks stat in a separate process; its output ends in a newline, which is why the expected
  // values carry one.
  auto mode = [&](const fs::path& p) { return run("stat -c %a " + q(p)).out; };
  EXPECT_EQ(mode(f.root), "700\n");
  EXPECT_EQ(mode(f.root / DestinationMarker::kKey), "600\n");
  EXPECT_EQ(mode(f.root / "top"), "600\n");
  EXPECT_EQ(mode(f.root / "generations/g1/files/a"), "700\n");
  EXPECT_EQ(mode(f.root / "generations/g1/files/a/b"), "600\n");
  // Folders made on the way keep the masked 0777; only the immediate parent is narrowed.
  EXPECT_EQ(mode(f.root / "generations/g1/files"), "755\n");
  // A replaced object is written whole: the new bytes, nothing of the old.
  ASSERT_TRUE(t.put_object("top", "replaced"));
  EXPECT_EQ(read_file(f.root / "top"), "replaced");
  EXPECT_EQ(test::leftover_temporaries(f.root), "");
}

// Compares the listing with one worked out independently from find, on a tree of ordinary objects,
// temporaries, names that break the key rules, ill-formed UTF-8, links and a fifo. Both the set of
// keys and their order must agree.
TEST(FolderList, MatchesFindFilteredByTheKeyRulesAndSortedByBytes) {
  FolderFixture f;
  FilesystemTransport t = f.open();
  const fs::path& r = f.root;
  fs::create_directories(r / "generations/g1/files");
  fs::create_directories(r / "blobs/ab");
  fs::create_directories(r / "snapshots/00");
  fs::create_directories(r / "empty");
  write_file(r / "generations/g1/manifest.json", "{}");
  write_file(r / "generations/g1/files/B", "bb");
  write_file(r / "generations/g1/files/a", "aaa");
  // The sizes differ on purpose, since size is compared along with the key.
  write_file(r / "blobs/ab/cdef", std::string(5000, 'z'));
  write_file(r / "snapshots/00/snap", "s");
  write_file(r / ".lease", "lease");
  write_file(r / ".tmpAbC123", "left over");
  write_file(r / "generations/g1/.tmpXy12Z9", "");  // a killed write's temporaries, at any level
  write_file(r / "blobs/ab/.tmp000000", "half");
  write_file(r / "blobs/ab/.tmpAbC1234", "not of that form: an object");
  write_file(r / "C:drive", "breaks the drive rule");
  write_file(r / "back\\slash", "breaks the backslash rule");
  write_file(r / std::string("bad\xff\xfe"
                             "name"),
             "not utf-8");
  write_file(r / std::string("blobs/ab/\xc3\x28"), "ill-formed pair");
  // None of the links or the fifo may be listed. Following the folder link would give the files
  // under generations a second time, under another key.
  fs::create_symlink(r / "blobs/ab/cdef", r / "link-to-file");
  fs::create_symlink(r / "generations", r / "link-to-folder");
  run("mkfifo " + q(r / "fifo"));

  // The judge: find's regular files, decoded as Python decodes ill-formed UTF-8, in C order.
  const std::string judged = run("cd " + q(r) +
                                 " && find . -type f -printf '%s %P\\n' | /usr/bin/python3 -c \"import sys\n"
                                 "for line in sys.stdin.buffer.read().split(b'\\n'):\n"
                                 "  line and sys.stdout.buffer.write(line.decode('utf-8','replace').encode() "
                                 "+ b'\\n')\" | LC_ALL=C sort -k2")
                                 .out;
  // Of fifteen regular files, the marker written by the open included, three are temporaries and
  // two break the key rules, which leaves the ten counted below.
  std::vector<std::string> expected;
  std::istringstream lines(judged);
  for (std::string line; std::getline(lines, line);) {
    // The judge's lines are "size key". Cutting at the first space keeps a key whole even when it
    // contains spaces itself.
    const std::string key = line.substr(line.find(' ') + 1);
    // Keys whose last segment is ".tmp" and six letters or digits are temporaries, never objects.
    const std::string leaf = key.substr(key.rfind('/') + 1);
    // The length of 10 is ".tmp" plus six characters. ".tmp000000" fits and is dropped, while
    // ".tmpAbC1234" has seven after the dot-name and stays an object.
    const bool temporary =
        leaf.size() == 10 && leaf.starts_with(".tmp") && std::ranges::all_of(leaf.substr(4), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c));
        });
    if (!destination::key_rule_broken(key) && !temporary)
      expected.push_back(key + " " + line.substr(0, line.find(' ')));
  }
  // The size is cut off at the last space before comparing, so only the key decides the order.
  // std::string compares bytes as unsigned, so the replacement character's bytes sort after ASCII.
  std::ranges::sort(expected, {}, [](const std::string& s) { return s.substr(0, s.rfind(' ')); });

  auto listed = t.list_objects("");
  ASSERT_TRUE(listed);
  std::vector<std::string> got;
  for (const ObjectMeta& m : *listed) {
    // A listing gives no checksum for an object, only its key and size.
    EXPECT_FALSE(m.sha256);
    got.push_back(m.key + " " + std::to_string(m.size));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(expected.size(), 10u);  // twelve files, two of which break the key rules
  // Each ill-formed byte becomes one replacement character, EF BF BD. FF FE thus gives two of them
  // before "name", and the 9 is the length of the content "not utf-8".
  EXPECT_NE(std::ranges::find(got, "bad\xef\xbf\xbd\xef\xbf\xbdname 9"), got.end());
  // C3 opens a two-byte sequence that 28 cannot finish, so C3 alone is replaced and 28 stays as
  // "(".
  EXPECT_NE(std::ranges::find(got, "blobs/ab/\xef\xbf\xbd( 15"), got.end());

  // A prefix is plain text: "gen" takes everything under "generations", "generations/g1/f" the files.
  for (const std::string prefix : {"gen", "generations/g1/f", "snapshots/", ".", "zzz", "blobs/ab/cdef"}) {
    SCOPED_TRACE(prefix);
    // The full listing has been checked against find, so filtering it is a fair judge of the
    // prefix handling, order included. "zzz" must give an empty list and no error, and
    // "blobs/ab/cdef", a whole key, must match itself.
    auto some = t.list_objects(prefix);
    ASSERT_TRUE(some);
    std::vector<ObjectMeta> filtered;
    for (const ObjectMeta& m : *listed)
      if (m.key.starts_with(prefix)) filtered.push_back(m);
    EXPECT_EQ(*some, filtered);
  }
}

// Fixes how absence is answered: head gives an empty value, get gives an error, and delete
// succeeds, so a delete can be repeated. A folder counts as no object for head but is an error for
// delete.
TEST(FolderObjects, HeadGetDeleteOfFoldersMissingKeysAndGoneRoots) {
  FolderFixture f;
  FilesystemTransport t = f.open();
  fs::create_directories(f.root / "generations/g1");
  ASSERT_TRUE(t.put_object("generations/g1/obj", "abc"));

  auto head = t.head_object("generations/g1/obj");
  ASSERT_TRUE(head && *head);
  EXPECT_EQ(**head, (ObjectMeta{"generations/g1/obj", 3, std::nullopt}));
  EXPECT_EQ(t.head_object("generations/g1").value(), std::nullopt);
  // A missing parent folder is answered like a missing object, not as a failure of the
  // destination.
  EXPECT_EQ(t.head_object("generations/none/obj").value(), std::nullopt);
  EXPECT_EQ(t.get_object("generations/g1/obj").value(), "abc");
  StringSink sink;
  // The value returned is the number of bytes passed to the sink.
  EXPECT_EQ(t.get_object_to("generations/g1/obj", sink).value(), 3u);
  EXPECT_EQ(sink.bytes(), "abc");
  EXPECT_EQ(t.get_object("nothing").error().message(),
            "backup object 'nothing' is missing from the destination");
  EXPECT_TRUE(t.get_object_to("a/b/nothing", sink).error().is<fse::DestinationObjectMissing>());

  auto del = t.delete_object("generations/g1");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "backup destination is unavailable: is a directory (os error 21)");
  EXPECT_TRUE(t.delete_object("generations/g1/absent"));
  EXPECT_TRUE(t.delete_object("absent/folder/key"));
  EXPECT_TRUE(t.delete_object("generations/g1/obj"));
  EXPECT_FALSE(fs::exists(f.root / "generations/g1/obj"));

  // A key that would leave the root is refused whatever the caller checked.
  EXPECT_EQ(t.get_object("../outside").error().message(),
            "invalid backup object key: key has a parent-directory segment");

  // The transport was opened while the folder existed. It has to notice that the path now holds a
  // plain file, and a put must not create the folder anew.
  fs::remove_all(f.root);
  write_file(f.root, "a file where the folder was");
  for (auto e :
       {t.put_object("x", "1").error(), t.list_objects("").error(), t.check_destination_present().error()})
    EXPECT_EQ(e.message(), "backup destination is unavailable: destination directory is no longer present");
}

// A run's uploads put from several threads while its lease renewals (side files) flush what was
// written so far: every object arrives whole under its own name, and once a flush follows the
// last put nothing waits for one, whichever thread's put ended during an earlier flush.
TEST(FolderObjects, PutsFromSeveralThreadsAreAllKeptAndFlushed) {
  // Six writers with 150 objects each make 900 files, written while another thread keeps putting
  // the lease and flushing.
  FolderFixture f;
  FilesystemTransport t = f.open();
  // The transport must itself allow more than one put at a time, or the threads below would use it
  // in a way it does not offer.
  ASSERT_GT(t.put_workers(), 1u);
  constexpr int kThreads = 6, kEach = 150;
  // Threads count their failures here and the test checks the sum after they have ended. A fatal
  // assertion in a writer would only leave its lambda, skip the countdown and keep the renewer
  // looping.
  std::atomic<int> failures = 0;
  std::atomic<int> writers_left = kThreads;
  {
    // The threads are joined at the end of this block in reverse order of declaration: first the
    // renewer, which stops when the countdown reaches 0, then the writers. What follows therefore
    // runs with no other thread left.
    std::vector<std::jthread> writers;
    for (int w = 0; w < kThreads; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          const std::string key = "blobs/sha256/" + std::to_string(w) + "/" + std::to_string(i) + ".bin";
          // The content starts with the object's own key and its length grows with i, so bytes
          // that land under another name, or are cut short, show up in the comparison at the end.
          const std::string bytes = key + std::string(static_cast<std::size_t>(i), 'x');
          // Even numbers go through the in-memory put and odd ones through the stream put, so both
          // paths run side by side against the same flush state.
          if (i % 2 == 0) {
            if (!t.put_object(key, bytes)) ++failures;
          } else {
            SpanSource source(bytes);
            if (!t.put_object_from_file(key, source, bytes.size())) ++failures;
          }
        }
        // Has to run on every path out of the loop, because the renewer waits for the count to
        // reach 0.
        --writers_left;
      });
    // Side files and flushes beside the writers, as a lease renewal makes them.
    std::jthread renewer([&] {
      while (writers_left.load() > 0) {
        if (!t.put_object(".lease", "renewed")) ++failures;
        if (!t.flush_written()) ++failures;
      }
    });
  }
  EXPECT_EQ(failures.load(), 0);
  // The put of a manifest flushes the objects written before it, so nothing may be pending
  // afterwards, including puts that ended while the renewer's last flush was under way.
  ASSERT_TRUE(t.put_object("generations/g/manifest.json", "names them all"));
  EXPECT_FALSE(t.has_unflushed());
  for (int w = 0; w < kThreads; ++w)
    for (int i = 0; i < kEach; ++i) {
      const std::string key = "blobs/sha256/" + std::to_string(w) + "/" + std::to_string(i) + ".bin";
      EXPECT_EQ(read_file(f.root / key), key + std::string(static_cast<std::size_t>(i), 'x')) << key;
    }
  // Counting below blobs leaves out the lease, the marker and the manifest. A stray extra file
  // there would make the count differ from 900.
  EXPECT_EQ(run("find " + q(f.root / "blobs") + " -type f | wc -l").out,
            std::to_string(kThreads * kEach) + "\n");
  EXPECT_EQ(test::leftover_temporaries(f.root), "");
}

// The limit is 2147483648 bytes, 2 GiB, and is itself allowed. One byte more must be refused from
// the size alone, with the sink still empty and the source never read.
TEST(FolderObjects, TwoGibibyteLimitsRefuseBeforeReadingOrWriting) {
  FolderFixture f;
  FilesystemTransport t = f.open();
  // truncate only sets the length, so the file is sparse and takes up next to no disk space.
  run("truncate -s 2147483649 " + q(f.root / "huge"));
  const std::string too_large = "notebook is too large to back up (2147483649 bytes, limit 2147483648)";
  EXPECT_EQ(t.get_object("huge").error().message(), too_large);
  StringSink sink;
  EXPECT_EQ(t.get_object_to("huge", sink).error().message(), too_large);
  EXPECT_EQ(sink.bytes(), "");
  test::UntouchableSource untouched;
  EXPECT_EQ(t.put_object_from_file("new", untouched, 2147483649ULL).error().message(), too_large);
  EXPECT_EQ(untouched.reads, 0);
  EXPECT_FALSE(fs::exists(f.root / "new"));
  EXPECT_EQ(test::leftover_temporaries(f.root), "");
  // Exactly the limit passes the size check: the stream is read (and here falls short).
  test::UntouchableSource read_once;
  // At exactly the limit the size check lets the write through, and the source's own failure is
  // what comes back. The count of one read shows that it stops at the first error.
  EXPECT_EQ(t.put_object_from_file("new", read_once, 2147483648ULL).error().message(),
            "backup failed during read: other error");
  EXPECT_EQ(read_once.reads, 1);
}

// Links below the root lead nowhere: nothing outside is read, written or removed through them.
TEST(FolderLinks, NothingOutsideTheRootIsReachedThroughALink) {
  FolderFixture f;
  FilesystemTransport t = f.open();
  fs::create_directories(f.dir / "outside/folder");
  write_file(f.dir / "outside/secret", "secret bytes");
  write_file(f.dir / "outside/folder/obj", "folder bytes");
  fs::create_symlink(f.dir / "outside/secret", f.root / "file-link");
  fs::create_symlink(f.dir / "outside/folder", f.root / "folder-link");
  const std::string sums = "sha256sum " + q(f.dir / "outside/secret") + " " + q(f.dir / "outside/folder/obj");
  const std::string before = run(sums).out;
  const std::string loop =
      "backup destination is unavailable: filesystem loop or indirection limit (e.g. symlink loop) (os error "
      "40)";

  EXPECT_TRUE(t.get_object("file-link").error().is<fse::DestinationObjectMissing>());
  EXPECT_TRUE(t.get_object("folder-link/obj").error().is<fse::DestinationObjectMissing>());
  StringSink sink;
  EXPECT_TRUE(t.get_object_to("file-link", sink).error().is<fse::DestinationObjectMissing>());
  EXPECT_TRUE(t.get_object_to("folder-link/obj", sink).error().is<fse::DestinationObjectMissing>());
  EXPECT_EQ(sink.bytes(), "");
  EXPECT_EQ(t.head_object("file-link").value(), std::nullopt);
  EXPECT_EQ(t.head_object("folder-link/obj").value(), std::nullopt);
  EXPECT_EQ(t.put_object("folder-link/obj", "overwritten").error().message(), loop);
  // With a deeper key the transport would have to make folders on the way, so the refusal must
  // come before the first of them is created behind the link.
  EXPECT_EQ(t.put_object("folder-link/new/deeper", "created").error().message(), loop);
  EXPECT_EQ(t.delete_object("folder-link/obj").error().message(), loop);
  EXPECT_EQ(run(sums).out, before);
  EXPECT_FALSE(fs::exists(f.dir / "outside/folder/new"));

  // Writing or deleting the link's own key replaces or removes the link, never its target.
  ASSERT_TRUE(t.put_object("file-link", "an object now"));
  EXPECT_FALSE(fs::is_symlink(f.root / "file-link"));
  EXPECT_EQ(read_file(f.root / "file-link"), "an object now");
  // The link stands for the key here and is the last segment, so it is removed as a name, whereas
  // it is refused as a step on the way to something else.
  ASSERT_TRUE(t.delete_object("folder-link"));
  EXPECT_TRUE(fs::exists(f.dir / "outside/folder/obj"));
  EXPECT_EQ(run(sums).out, before);
}

// The rule against links holds below the root only. The root is chosen by the user and is
// followed, so objects land in the folder it points to.
TEST(FolderLinks, TheRootItselfMayBeALink) {
  FolderFixture f;
  fs::create_directories(f.dir / "real");
  fs::create_symlink(f.dir / "real", f.root);
  FilesystemTransport t = f.open();
  ASSERT_TRUE(t.put_object("generations/g/x", "1"));
  EXPECT_EQ(read_file(f.dir / "real/generations/g/x"), "1");
  EXPECT_EQ(t.list_objects("generations/").value().size(), 1u);
}

// An identifier is made at the first open and read back from the marker at later ones. The marker
// is never rewritten by an open, even when its content is refused.
TEST(FolderOpen, TheIdentifierStaysAndTheMarkerIsReadAsStored) {
  FolderFixture f;
  const std::string first = f.open().destination_id();
  EXPECT_EQ(first.size(), 36u);
  // In the 36-character UUID text form, 8-4-4-4-12 with hyphens, index 14 is the first digit of
  // the third group, which holds the version.
  EXPECT_EQ(first[14], '7');
  EXPECT_EQ(f.open().destination_id(), first);
  EXPECT_EQ(read_file(f.root / DestinationMarker::kKey), DestinationMarker::write(first));
  // jq reads the marker as an independent parser, so the file is shown to be valid JSON and not
  // merely something this program can read back.
  EXPECT_EQ(run("jq -r .destination_id " + q(f.root / DestinationMarker::kKey)).out, first + "\n");

  struct Case {
    const char* name;
    std::string marker;
    std::string outcome;  // the id, or the error message
  };
  // A blank identifier is accepted and given back unchanged, untrimmed. An older version number,
  // another member order and an unknown member are accepted too, while a newer version or a
  // control character is refused.
  const Case cases[] = {
      {"newer format", R"({"format_version": 2, "destination_id": "x"})",
       "backup destination marker is unreadable: marker format_version 2 is newer than this build supports "
       "(1)"},
      {"blank id", R"({"format_version": 1, "destination_id": "  "})", "  "},
      {"version 0, members reversed", R"({"destination_id": "id-0", "format_version": 0, "more": 1})",
       "id-0"},
      {"control character", "{\"format_version\": 1, \"destination_id\": \"a\\u001bb\"}",
       "backup destination marker is unreadable: the marker's destination id contains control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(f.root / DestinationMarker::kKey, c.marker);
    auto t = backup::filesystem::open_destination(f.root);
    // Identifier and error text share one expected value, so a case that opens when it should fail
    // shows the identifier it got.
    EXPECT_EQ(t ? t->destination_id() : t.error().message(), c.outcome);
    EXPECT_EQ(read_file(f.root / DestinationMarker::kKey), c.marker);
  }
  write_file(f.root / DestinationMarker::kKey, "not json");
  auto t = backup::filesystem::open_destination(f.root);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is<fse::DestinationMarkerMalformed>());
}

// The marker is opened without following links. The link must not pass for a missing marker
// either, since the open would then write a new one in its place.
TEST(FolderOpen, ALinkedMarkerIsAReadFailureAndStays) {
  FolderFixture f;
  fs::create_directories(f.root);
  write_file(f.dir / "elsewhere.json", R"({"format_version": 1, "destination_id": "borrowed"})");
  fs::create_symlink(f.dir / "elsewhere.json", f.root / DestinationMarker::kKey);
  auto t = backup::filesystem::open_destination(f.root);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "backup destination is unavailable: read the destination marker: filesystem loop "
            "or indirection limit (e.g. symlink loop) (os error 40)");
  EXPECT_TRUE(fs::is_symlink(f.root / DestinationMarker::kKey));
  EXPECT_EQ(read_file(f.dir / "elsewhere.json"), R"({"format_version": 1, "destination_id": "borrowed"})");
}

// A folder counts as a notebook when it holds both format.json and notebook.db. The check has to
// cover the folder itself, anything below it, paths that do not exist yet and paths that arrive
// through a link.
TEST(FolderOpen, FoldersInsideANotebookAreRefused) {
  FolderFixture f;
  const fs::path bundle = f.dir / "notes.quillstow";
  fs::create_directories(bundle / "blobs");
  write_file(bundle / "format.json", "{}");
  write_file(bundle / "notebook.db", "");
  fs::create_symlink(bundle, f.dir / "shortcut");
  const std::string refused = "a backup destination cannot be inside a notebook folder";
  // "not/yet/created" can only be judged by its nearest existing parent, and the two shortcut
  // paths only after the link is resolved.
  for (const fs::path& p : {bundle, bundle / "backups", bundle / "not/yet/created", bundle / "blobs",
                            f.dir / "shortcut/backups", f.dir / "shortcut"}) {
    SCOPED_TRACE(p.string());
    auto t = backup::filesystem::open_destination(p);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), refused);
  }
  // The refusal comes before any folder or marker is made, so the notebook stays as it was.
  EXPECT_FALSE(fs::exists(bundle / "backups"));
  EXPECT_FALSE(fs::exists(bundle / DestinationMarker::kKey));
  // Only both files make a bundle.
  fs::remove(bundle / "notebook.db");
  EXPECT_TRUE(backup::filesystem::open_destination(bundle / "backups"));
}

// A folder with files but no marker must be refused before anything is changed. The file called
// generations shows that a familiar name alone does not make a destination.
TEST(FolderOpen, AFolderOfSomeoneElsesFilesIsLeftAsItWas) {
  FolderFixture f;
  fs::create_directories(f.root / "photos");
  write_file(f.root / "letter.txt", "dear");
  write_file(f.root / "generations", "a file named like ours");
  ::chmod(f.root.c_str(), 0755);
  // The modes are part of the listing and the root was set to 0755, so an open that narrowed it to
  // 0700 before refusing would be noticed.
  const std::string listing =
      "cd " + q(f.root) + " && find . -printf '%m %s %p\\n' | LC_ALL=C sort && sha256sum letter.txt";
  const std::string before = run(listing).out;
  auto t = backup::filesystem::open_destination(f.root);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "backup destination is unavailable: the folder is not empty and is not a backup destination");
  EXPECT_EQ(run(listing).out, before);
  EXPECT_FALSE(fs::exists(f.root / DestinationMarker::kKey));
}

// The root manifest of a replica from before generations, naming its one blob.
const std::string kLegacyManifest =
    R"({"format_version": 1, "notebook_id": "nb-legacy", "created_at": 100,)"
    R"( "source": {"schema_version": 18, "app_version": "0.9.0"},)"
    R"( "snapshot": {"path": "notebook.db", "sha256": ")" +
    std::string(64, 'a') +
    R"(", "size": 1},)"
    R"( "entries": [], "freshness": {"max_updated_at": 0, "expected_row_counts": {"nodes": 1}},)"
    R"( "encryption": null})";

// Sets a file's times two hours back, past the age at which a temporary of ours counts as stale.
void age_two_hours(const fs::path& p) {
  // The two entries are access and modification time, both 7200 seconds back. With
  // AT_SYMLINK_NOFOLLOW a link would be aged itself and not its target.
  const struct timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Names of the temporary form that are a person's own: a folder without a marker that holds
// them is refused; in a marked one the clean-up of stale temporaries keeps to the folders this
// system writes.
TEST(FolderOpen, ATemporaryLookingNameOrAnotherManifestIsNotOurs) {
  FolderFixture f;
  // ".tmpPhotos" has the exact form of a temporary, with six letters after ".tmp", and so has the
  // file inside it. Both files are old enough to count as stale, so neither name nor age protects
  // them.
  const auto users_folder = [](const fs::path& root) {
    fs::create_directories(root / ".tmpPhotos");
    write_file(root / ".tmpPhotos/beach.jpg", "jpeg");
    write_file(root / ".tmpPhotos/.tmpAbc123", "a user's");
    for (const char* p : {".tmpPhotos/beach.jpg", ".tmpPhotos/.tmpAbc123"}) age_two_hours(root / p);
  };
  // Adds a file of the temporary form at the top of the folder itself, with content that is not a
  // marker.
  const auto users_files = [&](const fs::path& root) {
    users_folder(root);
    write_file(root / ".tmpXy12Zw", "notes");
    age_two_hours(root / ".tmpXy12Zw");
  };
  const std::string kForeign =
      "backup destination is unavailable: the folder is not empty and is not a backup destination";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string refused;  // empty: opens
  };
  const Case cases[] = {
      {"temporary-looking names", users_files, kForeign},
      {"a web app's manifest",
       [](const fs::path& root) {
         write_file(root / "manifest.json",
                    R"({"name": "Notes", "start_url": "/", "display": "standalone"})");
         write_file(root / "format.json", R"({"version": 3})");
       },
       kForeign + ": 'manifest.json' is not a backup's manifest"},
      {"a marked destination holding a person's folder",
       [&](const fs::path& root) {
         users_folder(root);
         write_file(root / DestinationMarker::kKey, DestinationMarker::write("marked-id"));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = f.dir / c.name;
    fs::create_directories(root);
    c.make(root);
    // Lists sizes, paths and checksums but leaves out the marker and the reservation, which an
    // open may write itself.
    const std::string listing = "cd " + q(root) + " && find . ! -name " +
                                std::string(DestinationMarker::kKey) +
                                " ! -name .quillstow-backup-reserve -printf '%s %p\\n' | LC_ALL=C sort"
                                " && find . -type f ! -name '.quillstow*' -print0 | LC_ALL=C sort -z"
                                " | xargs -0 sha256sum";
    const std::string before = run(listing).out;
    // A stale temporary of this system's own write, which the open of a marked folder removes.
    if (c.refused.empty()) {
      // Made after the first listing was taken, so the folder is removed again further down to let
      // the two listings match.
      fs::create_directories(root / "generations");
      write_file(root / "generations/.tmpQq11Ww", "{");
      age_two_hours(root / "generations/.tmpQq11Ww");
    }
    auto t = backup::filesystem::open_destination(root);
    if (c.refused.empty()) {
      ASSERT_TRUE(t) << t.error().message();
      // The removal shows that the clean-up did run, without which the untouched personal files
      // would prove nothing.
      EXPECT_FALSE(fs::exists(root / "generations/.tmpQq11Ww"));
      fs::remove_all(root / "generations");
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), c.refused);
      EXPECT_FALSE(fs::exists(root / DestinationMarker::kKey));
    }
    EXPECT_EQ(run(listing).out, before);
  }
}

// The counterpart of the refusals: an empty folder, a path whose parents are missing, a marked
// folder with other files in it, and the older layout with its manifest at the root.
TEST(FolderOpen, EmptyNewMarkedAndPreGenerationFoldersOpen) {
  FolderFixture f;
  fs::create_directories(f.dir / "empty");
  EXPECT_TRUE(backup::filesystem::open_destination(f.dir / "empty"));
  EXPECT_TRUE(backup::filesystem::open_destination(f.dir / "new/deeper/path"));
  EXPECT_TRUE(fs::exists(f.dir / "new/deeper/path" / DestinationMarker::kKey));

  // A marked destination keeps whatever lies beside its marker.
  fs::create_directories(f.dir / "marked");
  write_file(f.dir / "marked" / DestinationMarker::kKey, DestinationMarker::write("marked-id"));
  write_file(f.dir / "marked/notes.txt", "x");
  auto marked = backup::filesystem::open_destination(f.dir / "marked");
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->destination_id(), "marked-id");

  // The layout from before generations: its snapshot and format.json sit at the top.
  const fs::path legacy = f.dir / "legacy";
  // The two folder levels repeat the start of the file name: "abcd" and sixty zeros make 64 hex
  // digits, stored under ab/cd.
  const std::string blob = "blobs/sha256/ab/cd/abcd" + std::string(60, '0') + ".bin";
  fs::create_directories(legacy / "blobs/sha256/ab/cd");
  fs::create_directories(legacy / "attachments");
  // Everything gets a placeholder first; the temporary is written over below with the content of a
  // marker.
  for (const std::string& name : {std::string("notebook.db"), std::string("format.json"), blob,
                                  std::string(".tmpQwErTy"), std::string(".lease")})
    write_file(legacy / name, "x");
  write_file(legacy / "manifest.json", kLegacyManifest);
  // An opening killed before its marker took its name.
  write_file(legacy / ".tmpQwErTy", DestinationMarker::write("cut-short"));
  // The folder has no marker, so its root manifest must be recognised as a backup's. A marker is
  // then added, and from there on the folder opens as a marked one.
  auto old = backup::filesystem::open_destination(legacy);
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_TRUE(fs::exists(legacy / DestinationMarker::kKey));
}

// A read-only open may not create the folder, write a marker or change a mode, yet it must still
// tell the states apart: missing, unmarked, marked, and inside a notebook.
TEST(FolderOpen, AReadOnlyOpenChangesNothing) {
  FolderFixture f;
  f.probe = test::report_available(1ULL << 40);
  using backup::filesystem::open_destination_read_only;
  EXPECT_EQ(open_destination_read_only(f.root).error().message(),
            "backup destination is unavailable: the folder is not there yet: the first backup creates it");
  EXPECT_FALSE(fs::exists(f.root));

  fs::create_directories(f.root / "generations");
  ::chmod(f.root.c_str(), 0755);
  auto unmarked = open_destination_read_only(f.root);
  ASSERT_TRUE(unmarked);
  // Without a marker the identifier is empty, not newly made up, because a new one could not be
  // kept without writing.
  EXPECT_EQ(unmarked->destination_id(), "");
  // The root holds only a folder, and folders are not objects, so the list is empty.
  EXPECT_EQ(unmarked->list_objects("").value(), std::vector<ObjectMeta>{});

  write_file(f.root / DestinationMarker::kKey, DestinationMarker::write("the-id"));
  auto marked = open_destination_read_only(f.root);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->destination_id(), "the-id");
  // An ordinary open would narrow the root to 700 and could add a reservation file. Either would
  // show here as a changed or an extra line.
  EXPECT_EQ(run("cd " + q(f.root) + " && find . -printf '%m %p\\n' | LC_ALL=C sort").out,
            "644 ./" + std::string(DestinationMarker::kKey) + "\n755 .\n755 ./generations\n");

  const fs::path bundle = f.dir / "notes";
  fs::create_directories(bundle);
  write_file(bundle / "format.json", "{}");
  write_file(bundle / "notebook.db", "");
  // The notebook check applies to reading as well, although nothing would be written.
  EXPECT_TRUE(open_destination_read_only(bundle).error().is<fse::BackupDestinationInsideNotebook>());
}

// A folder that is not there is named by whether the first backup can make it: the answer the
// listing gives is judged by what the backup's own opening then does with the same path.
TEST(FolderOpen, AMissingFolderIsNamedByWhetherTheFirstBackupCanMakeIt) {
  FolderFixture f;
  f.probe = test::report_available(1ULL << 40);
  fs::create_directories(f.dir / "shelf");
  write_file(f.dir / "a-file", "");
  fs::create_directories(f.dir / "closed");
  ::chmod((f.dir / "closed").c_str(), 0555);
  const bool can_write_closed = ::access((f.dir / "closed").c_str(), W_OK) == 0;  // root writes anyway
  constexpr std::string_view later = "the folder is not there yet: the first backup creates it";
  constexpr std::string_view gone = "destination directory is no longer present";
  // The expected text also decides whether the ordinary open must succeed below. The path built
  // with an empty last part ends in a separator, so its parent_path is the same folder without the
  // separator and not the shelf.
  const struct {
    fs::path path;
    std::string_view reason;
  } cases[] = {
      {f.dir / "shelf" / "backups", later},
      {f.dir / "shelf" / "new" / "deeper" / "backups", later},
      {f.dir / "shelf" / "trailing" / "", later},
      {f.dir / "a-file" / "backups", gone},
      {f.dir / "closed" / "backups", can_write_closed ? later : gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(backup::filesystem::open_destination_read_only(c.path).error().message(),
              "backup destination is unavailable: " + std::string(c.reason));
    // Has to come before the ordinary open on the next line, which creates the folder in the cases
    // where it succeeds.
    EXPECT_FALSE(fs::exists(c.path));
    EXPECT_EQ(static_cast<bool>(backup::filesystem::open_destination(c.path)), c.reason == later);
  }
  ::chmod((f.dir / "closed").c_str(), 0755);
}

// Walks one folder through too little room, a file of the wrong size, enough room and a failing
// probe, so each step starts from the state the one before it left.
TEST(FolderSpace, TheReservationFileFollowsTheRoomThereIs) {
  FolderFixture f;
  {
    FilesystemTransport t = f.open();  // 10 MiB reported
    EXPECT_FALSE(fs::exists(f.root / ".quillstow-backup-reserve"));
    EXPECT_FALSE(t.reserve_present());
    // The figure is the probe's, 10485760 bytes, so callers learn the free space from the same
    // call that checks the folder.
    EXPECT_EQ(t.check_destination_present().value(), 10u * 1024 * 1024);
  }
  // With too little room a file of the wrong size is left in place, but it does not count as a
  // reservation.
  write_file(f.root / ".quillstow-backup-reserve", "wrong size");
  {
    FilesystemTransport t = f.open();
    EXPECT_EQ(read_file(f.root / ".quillstow-backup-reserve"), "wrong size");
    EXPECT_FALSE(t.reserve_present());
  }
  f.probe.reset();
  f.probe = test::report_available(1ULL << 40);
  {
    FilesystemTransport t = f.open();
    EXPECT_TRUE(t.reserve_present());
    // With 1 TiB reported, the wrong-sized file is replaced by the full one: 67108864 is 64 * 1024
    // * 1024.
    EXPECT_EQ(run("stat -c '%s %a' " + q(f.root / ".quillstow-backup-reserve")).out, "67108864 600\n");
    // The byte limit is needed because /dev/zero has no end, and cmp would otherwise report the
    // file as the shorter of the two.
    EXPECT_EQ(run("cmp -n 67108864 /dev/zero " + q(f.root / ".quillstow-backup-reserve")).exit_code, 0);
    // The reservation is not hidden from the listing, so callers that walk all objects meet it
    // like any other key.
    auto listed = t.list_objects(".quillstow-backup-r");
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<ObjectMeta>{{".quillstow-backup-reserve", 67108864, std::nullopt}}));
  }
  // A failed probe is no failure: the open goes on without a file.
  fs::remove(f.root / ".quillstow-backup-reserve");
  f.probe.reset();
  f.probe = std::make_unique<ScopedFreeSpaceProbe>([](const fs::path&) -> std::expected<FreeSpace, IoError> {
    return std::unexpected(IoError::from_errno(EIO));
  });
  FilesystemTransport t = f.open();
  EXPECT_FALSE(t.reserve_present());
  // The open puts up with the failed probe, but a direct question about free space passes the
  // error on.
  EXPECT_EQ(t.check_destination_present().error().message(),
            "backup destination is unavailable: uncategorized error (os error 5)");
}

// The text names the kind of error and adds the system's number, here the Linux values, only when
// the error came from errno. The custom error in the last check has none, so nothing is appended.
TEST(FolderIo, DescriptionsCarryTheErrorNumber) {
  using backup::filesystem::describe_io_error;
  EXPECT_EQ(describe_io_error(IoError::from_errno(EACCES)), "permission denied (os error 13)");
  EXPECT_EQ(describe_io_error(IoError::from_errno(ENOENT)), "entity not found (os error 2)");
  EXPECT_EQ(describe_io_error(IoError::from_errno(EIO)), "uncategorized error (os error 5)");
  EXPECT_EQ(describe_io_error(IoError::from_errno(ENAMETOOLONG)), "invalid filename (os error 36)");
  EXPECT_EQ(describe_io_error(IoError::custom("UnexpectedEof", "short")), "unexpected end of file");
}

// Narrows to owner read and write. Following the link would have changed the target from 0644, and
// a path that does not exist is passed over without an error the caller would see.
TEST(FolderIo, RestrictPermissionsNarrowsAFileAndLeavesALinkAlone) {
  test::TempDir dir;
  write_file(dir / "f", "x");
  write_file(dir / "target", "x");
  ::chmod((dir / "f").c_str(), 0666);
  ::chmod((dir / "target").c_str(), 0644);
  fs::create_symlink(dir / "target", dir / "link");
  backup::filesystem::restrict_permissions(dir / "f");
  backup::filesystem::restrict_permissions(dir / "link");
  backup::filesystem::restrict_permissions(dir / "absent");
  EXPECT_EQ(test::mode_of(dir / "f"), 0600u);
  EXPECT_EQ(test::mode_of(dir / "target"), 0644u);
}

// The writes of a run, made by this program re-run under strace when the variable names a
// folder: objects that a manifest names, the manifest, then one object written again over
// its existing file.
constexpr const char* kFlushChild = "QS_FOLDER_FLUSH_CHILD";
// The files are object-0 to object-23. The parent test names object-23 and its 5023 bytes
// outright, so both must follow a change of this number.
constexpr int kNamedObjects = 24;

// Does nothing in an ordinary run. Its writes are deliberately few and in a fixed order, because
// the parent reads that order back from the trace.
TEST(FolderFlush, WritesOfTheChild) {
  const char* at = std::getenv(kFlushChild);
  if (!at) GTEST_SKIP() << "run by FolderFlush.ObjectsReachTheDiskInOnePassBeforeTheManifestThatNamesThem";
  auto t = backup::filesystem::open_destination(at);
  ASSERT_TRUE(t) << t.error().message();
  for (int i = 0; i < kNamedObjects; ++i)
    ASSERT_TRUE(t->put_object("blobs/ab/object-" + std::to_string(i) + ".bin", std::string(5000 + i, 'x')));
  // A named object may still be waiting for a flush when its put returns; the manifest's put is
  // what ends the wait.
  EXPECT_TRUE(t->has_unflushed());
  ASSERT_TRUE(t->put_object("generations/g1/manifest.json", "{}"));
  EXPECT_FALSE(t->has_unflushed());
  // This name already exists, so the write takes the other path: it would replace good bytes, and
  // its own content must be on disk before the rename.
  ASSERT_TRUE(t->put_object("blobs/ab/object-0.bin", "replaced"));
}

// strace is the judge of the order: no sync of its own for each named object, one flush of the
// file system after the last of them is in place and before the manifest's rename, and a
// file synced before it replaces an existing object.
TEST(FolderFlush, ObjectsReachTheDiskInOnePassBeforeTheManifestThatNamesThem) {
  // The variable marks the traced child, which must not start another trace of itself.
  if (std::getenv(kFlushChild)) GTEST_SKIP();
  test::TempDir dir;
  const fs::path log = dir / "trace";
  // Leak detection is switched off because LeakSanitizer cannot work in a traced process. The
  // program's path is resolved here, before the shell runs, since /proc/self/exe would name a
  // different program when read from the child command.
  const auto r = run(
      std::string(kFlushChild) + "=" + q(dir / "dest") +
      " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=syncfs,fsync,fdatasync,renameat,renameat2 -o " +
      q(log) + " " + q(fs::read_symlink("/proc/self/exe")) + " --gtest_filter=FolderFlush.WritesOfTheChild");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(dir / "dest/blobs/ab/object-0.bin"), "replaced");
  EXPECT_EQ(read_file(dir / "dest/blobs/ab/object-23.bin"), std::string(5023, 'x'));
  EXPECT_EQ(read_file(dir / "dest/generations/g1/manifest.json"), "{}");

  std::vector<std::string> calls;  // "sync", "flush", "rename <new name>"
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // Only calls that returned 0 count, so a failed sync or rename cannot stand in for a
    // successful one.
    if (line.find(" = 0") == std::string::npos) continue;
    if (line.find("syncfs(") != std::string::npos)
      calls.push_back("flush");
    else if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
      calls.push_back("sync");
    else if (const auto at = line.find("rename"); at != std::string::npos) {
      // The new name is the last quoted text on the line. A line such as renameat(5, ".tmpAbc123",
      // 5, "object-0.bin") = 0 therefore gives "rename object-0.bin".
      const auto last_quote = line.rfind('"'), before = line.rfind('"', last_quote - 1);
      calls.push_back("rename " + line.substr(before + 1, last_quote - before - 1));
    }
  }
  const auto position = [&](const std::string& call) {
    // Gives the first match, or the number of calls when there is none, and the two assertions
    // below rely on that to catch a missing rename. For object-0 the first match is its creation,
    // not the later replacement.
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  const auto first_object = position("rename object-0.bin");
  const auto last_object = position("rename object-" + std::to_string(kNamedObjects - 1) + ".bin");
  const auto manifest = position("rename manifest.json");
  ASSERT_LT(manifest, static_cast<long>(calls.size())) << read_file(log);
  ASSERT_LT(last_object, manifest) << read_file(log);
  // Runs from the first object's rename to the last one's, both included; a sync for any object
  // after the first would fall inside it.
  const std::vector<std::string> between(calls.begin() + first_object, calls.begin() + last_object + 1);
  EXPECT_EQ(std::count(between.begin(), between.end(), "sync"), 0) << read_file(log);
  const std::vector<std::string> before_manifest(calls.begin() + last_object + 1, calls.begin() + manifest);
  // Exactly one flush: none would let the manifest name objects that are not on disk, and more
  // would give up the gain of a single pass.
  EXPECT_EQ(std::count(before_manifest.begin(), before_manifest.end(), "flush"), 1) << read_file(log);
  // The manifest itself is synced before its rename, as is the replacing write.
  EXPECT_EQ(calls[static_cast<std::size_t>(manifest) - 1], "sync") << read_file(log);
  // Starting after the manifest skips the first rename of object-0, so the search finds the
  // replacing one.
  const std::vector<std::string> after(calls.begin() + manifest + 1, calls.end());
  const auto replaced = std::find(after.begin(), after.end(), "rename object-0.bin");
  ASSERT_NE(replaced, after.end()) << read_file(log);
  // The search ends at the rename, so a sync that came only after it would not be found.
  EXPECT_NE(std::find(after.begin(), replaced, "sync"), replaced) << read_file(log);
}

// Names are compared whole and exactly. Another case, a trailing space, a folder in front or a
// segment behind makes an ordinary name, and so does the empty string.
TEST(Reserved, OnlyTheFiveWholeNames) {
  for (const char* k : {".lease", ".quillstow-backup-reserve", ".quillstow-backup-reclaim.json",
                        ".quillstow-backup-encryption.json", ".quillstow-backup-destination.json"})
    EXPECT_TRUE(backup::is_reserved_name(k)) << k;
  for (const char* k :
       {"generations/.lease", ".Lease", ".lease ", "", ".quillstow-backup-reserve/x", "lease"})
    EXPECT_FALSE(backup::is_reserved_name(k)) << k;
}

}  // namespace
}  // namespace quillstow
