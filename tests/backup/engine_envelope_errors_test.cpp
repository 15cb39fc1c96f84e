// What failures of the sealed-object stream become: the kind conversion as a table, and real
// sealed objects through the folder transport cut short with truncate or opened into a full
// file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "backup/envelope/stream_failure_error.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "folder_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

// Both ways of turning a fault into an error are checked against one expected text: from the bare
// kind, and from an EnvelopeError that wraps the same kind. A bare kind carries no length, so
// Malformed reads as 0 bytes. CorruptObject and WrongKey share one message, so a reader cannot
// tell a wrong key from damaged data.
TEST(EnvelopeKindError, EachKindAndItsMessage) {
  struct Case {
    EnvelopeFault fault;
    std::string message;
  };
  const Case cases[] = {
      {EnvelopeFault::Malformed, "backup object 'blobs/ab/cd/k' is truncated (0 bytes, minimum 35)"},
      {EnvelopeFault::CorruptObject,
       "backup object 'blobs/ab/cd/k' is damaged and failed its authentication check"},
      {EnvelopeFault::WrongKey,
       "backup object 'blobs/ab/cd/k' is damaged and failed its authentication check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fault_name(c.fault));
    const FileServiceError e = envelope::envelope_kind_error(c.fault, "blobs/ab/cd/k");
    EXPECT_EQ(e.message(), c.message);
    // The whole-failure conversion of the same kind says the same.
    EXPECT_EQ(envelope::stream_failure_error(EnvelopeError{EnvelopeError::Envelope{c.fault}}, "blobs/ab/cd/k")
                  .message(),
              c.message);
  }
}

// The base is constructed before t, so open() can already be called in its initialiser. The key is
// random for each fixture, so only f.t can read what f.t wrote.
struct SealedFolder : test::FolderFixture {
  backup::EnvelopeTransport t{std::make_unique<backup::filesystem::FilesystemTransport>(open()),
                              envelope::SecretKey::random(), 65536};
};

TEST(EnvelopeObjects, ATruncatedObjectReportsZeroIntoASinkAndItsStoredLengthWhole) {
  SealedFolder f;
  // The first three cuts fall below the 35-byte minimum. The last is 65536 + 16 + 19 + 10 = 65581
  // bytes, far above it, and must still be reported as truncated.
  for (std::uint64_t cut : {0ULL, 20ULL, 34ULL, 65536ULL + 16 + 19 + 10}) {
    SCOPED_TRACE(cut);
    // The object is stored again on each pass because the previous pass left it cut short.
    ASSERT_TRUE(f.t.put_object("blobs/ab/cd/obj", std::string(200000, 'x')));
    run("truncate -s " + std::to_string(cut) + " " + shell_quote((f.root / "blobs/ab/cd/obj").string()));
    StringSink sink;
    // Streaming reports 0 bytes whatever the cut. The whole read below knows the stored length, so
    // a cut at 20 gives "20 bytes" there.
    EXPECT_EQ(f.t.get_object_to("blobs/ab/cd/obj", sink).error().message(),
              "backup object 'blobs/ab/cd/obj' is truncated (0 bytes, minimum 35)");
    EXPECT_EQ(f.t.get_object("blobs/ab/cd/obj").error().message(),
              "backup object 'blobs/ab/cd/obj' is truncated (" + std::to_string(cut) + " bytes, minimum 35)");
  }
  // Opened under another data key, whole or streamed, it reads as damaged.
  ASSERT_TRUE(f.t.put_object("blobs/ab/cd/obj", "content"));
  backup::EnvelopeTransport other(std::make_unique<backup::filesystem::FilesystemTransport>(f.open()),
                                  envelope::SecretKey::random(), 65536);
  StringSink sink;
  const std::string damaged =
      "backup object 'blobs/ab/cd/obj' is damaged and failed its authentication check";
  EXPECT_EQ(other.get_object_to("blobs/ab/cd/obj", sink).error().message(), damaged);
  EXPECT_EQ(other.get_object("blobs/ab/cd/obj").error().message(), damaged);
}

TEST(EnvelopeObjects, ASinkOnAFullFileSystemFailsDuringStream) {
  SealedFolder f;
  // 3 MiB of content against a 1 MiB file system, so the space runs out while the stream is being
  // written.
  ASSERT_TRUE(f.t.put_object("snapshots/big", std::string(3 * 1024 * 1024, 's')));
  const fs::path mount = f.dir / "small";
  test::SmallTmpfs small(mount, "1m");
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const int fd = ::open((mount / "restored").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FdSink sink(fd);
  // The result is kept so the descriptor can be closed before the assertions, which may leave the
  // test early.
  auto r = f.t.get_object_to("snapshots/big", sink);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "backup failed during stream: no storage space");
}

}  // namespace
}  // namespace quillstow
