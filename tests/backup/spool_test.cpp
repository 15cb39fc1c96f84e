// The upload spool with sources that deliver the declared length, fewer, more and an error
// midway (digest against sha256sum, exact reasons, no spool left after a failure), and the
// hashing adapters over readers and writers that move only part of each buffer.
#include "backup/format/spool.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "backup/format/hashing_stream.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;

// Gives `bytes` in pieces of up to `step`, then fails with `error` (when set) instead of ending.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string bytes, std::size_t step, int error = 0)
      : bytes_(std::move(bytes)), step_(step), error_(error) {}
  // Gives the smallest of the buffer size, the step and what is left. The error is raised only
  // once all bytes were delivered; with error 0 the same point returns 0, which means the end.
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    asked_max = std::max(asked_max, buf.size());
    if (pos_ == bytes_.size() && error_) return std::unexpected(IoError::from_errno(error_));
    const std::size_t n = std::min({buf.size(), step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  // The largest buffer a caller has offered so far; tests use it to see how far ahead the spool
  // tries to read.
  std::size_t asked_max = 0;

 private:
  std::string bytes_;
  std::size_t step_, pos_ = 0;
  int error_;
};

// The same bytes on every run, e.g. index 7 gives (917 + 1) & 0xFF = 150. The i / 7 term keeps the
// pattern from repeating every 256 bytes, so blocks of 4096 or 65,536 swapped by mistake would
// change the digest.
std::string spool_bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return s;
}

// Spools go to a folder of the test's own.
class Spool : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = getenv("TMPDIR") ? std::optional<std::string>(getenv("TMPDIR")) : std::nullopt;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Runs even when a test stops at a failed ASSERT, so tests may point TMPDIR elsewhere and leave
  // restoring it to this.
  void TearDown() override {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Counts every direct entry of the folder, subfolders included.
  std::size_t files_left() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }
  test::TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(Spool, ExactLengthGivesTheBytesAndTheirDigest) {
  for (std::size_t n : {0ul, 1ul, 8191ul, 8192ul, 65'536ul, 200'001ul}) {
    const std::string bytes = spool_bytes(n);
    // A step of 5000, used for 0 and 200,001, makes every read fall short of a full buffer. With
    // 70,000, more than the spool may ask for, the buffer alone sets the size of a read.
    PieceSource source(bytes, n % 3 == 0 ? 5000 : 70'000);
    auto spool = destination::spool_source(source, n);
    ASSERT_TRUE(spool) << spool.error().message();
    EXPECT_LE(source.asked_max, 65'536u);
    const std::string stored = test::read_file(spool->path());
    EXPECT_EQ(stored, bytes);
    EXPECT_EQ(spool->size(), n);
    const auto sum = test::run("sha256sum " + test::shell_quote(spool->path().string()));
    EXPECT_EQ(hex::encode_digest({spool->digest(), n}).sha256, sum.out.substr(0, 64));
    struct stat st;
    ASSERT_EQ(::stat(spool->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(spool->path().filename().string().starts_with(".tmp"));
    // The four characters .tmp and six more.
    EXPECT_EQ(spool->path().filename().string().size(), 10u);
    // The file is handed over at its start.
    char first = 0;
    // Reading by path above used other descriptors, so this one must still stand at offset 0. An
    // empty spool gives 0 bytes at once.
    EXPECT_EQ(::read(spool->fd(), &first, 1), n ? 1 : 0);
    if (n) {
      EXPECT_EQ(first, bytes[0]);
    }
    // Kept as a copy, because the spool is moved away and destroyed on the next line, which must
    // delete the file.
    const fs::path path = spool->path();
    { auto gone = std::move(*spool); }
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_EQ(files_left(), 0u);
}

TEST_F(Spool, WrongLengthsAndSourceErrorsLeaveNothing) {
  struct Case {
    std::string bytes;
    std::uint64_t declared;
    int error;
    const char* message;
  };
  // Too few bytes are reported with their exact number. Too many are only "more than", as reading
  // stops just past the declared length: 11 bytes and 1,000,000 give the same text. When the
  // source fails midway, its error is the reason given, not the missing bytes.
  const Case cases[] = {
      {spool_bytes(7), 10, 0, "backup failed during write: 7 bytes arrived, not the 10 declared"},
      {spool_bytes(11), 10, 0, "backup failed during write: more than 10 bytes arrived, not the 10 declared"},
      {spool_bytes(1'000'000), 10, 0,
       "backup failed during write: more than 10 bytes arrived, not the 10 declared"},
      {spool_bytes(1), 0, 0, "backup failed during write: more than 0 bytes arrived, not the 0 declared"},
      {spool_bytes(0), 5, 0, "backup failed during write: 0 bytes arrived, not the 5 declared"},
      {spool_bytes(100'000), 200'000, EIO,
       "backup failed during write: the source could not be read: uncategorized error"},
      {spool_bytes(3), 200'000, EACCES,
       "backup failed during write: the source could not be read: permission denied"},
  };
  for (const Case& c : cases) {
    PieceSource source(c.bytes, 4096, c.error);
    auto spool = destination::spool_source(source, c.declared);
    ASSERT_FALSE(spool) << c.message;
    EXPECT_EQ(spool.error().message(), c.message);
    EXPECT_EQ(files_left(), 0u) << c.message;
    // At most one byte past the declared length is ever asked for.
    EXPECT_LE(source.asked_max, std::max<std::uint64_t>(4096, c.declared + 1));
  }
  // In the loop the bound is never below 4096, so it cannot show the exact request for small
  // lengths. Here a step of 1,000,000 limits nothing, and 10 declared bytes must lead to a request
  // of 11.
  PieceSource big(spool_bytes(1'000'000), 1'000'000);
  ASSERT_FALSE(destination::spool_source(big, 10));
  EXPECT_EQ(big.asked_max, 11u);
}

TEST_F(Spool, AFolderThatCannotHoldTheSpoolIsReported) {
  // Only the folder is missing; the source would deliver its 3 bytes correctly, so the failure
  // must come from creating the file.
  setenv("TMPDIR", (dir_.path() / "missing").c_str(), 1);
  PieceSource source("abc", 10);
  auto spool = destination::spool_source(source, 3);
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().message(),
            "backup failed during write: a spool could not be created: entity not found");
}

TEST_F(Spool, AFullDiskIsAFlushFailure) {
  const fs::path small = dir_.path() / "small";
  test::SmallTmpfs tmpfs(small, "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  setenv("TMPDIR", small.c_str(), 1);
  // The source delivers exactly what is declared, so the length cannot be the reason: 3,000,000
  // bytes just do not fit into 1 MiB.
  PieceSource source(spool_bytes(3'000'000), 65'536);
  auto spool = destination::spool_source(source, 3'000'000);
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().message(),
            "backup failed during write: a spool could not be flushed: no storage space");
  // The part that did fit must be deleted too.
  EXPECT_TRUE(fs::is_empty(small));
}

// Takes at most `step` bytes of each offer.
class PartialSink final : public ByteSink {
 public:
  explicit PartialSink(std::size_t step) : step_(step) {}
  // Returns how much it took, so a caller has to offer the rest again.
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    const std::size_t n = std::min(step_, bytes.size());
    got.append(as_text(bytes.first(n)));
    return n;
  }
  std::string got;

 private:
  std::size_t step_;
};

TEST(HashingStreams, TheWriterHashesExactlyWhatItsSinkTook) {
  const std::string bytes = spool_bytes(100'003);
  PartialSink inner(777);
  HashingWriter writer(inner);
  // One single write: only the accepted part is counted.
  auto n = writer.write(as_bytes(bytes));
  ASSERT_EQ(n, 777u);
  // write_all goes on after the first 777 bytes and offers the rest until all is taken, 128 more
  // writes for the remaining 99,226 bytes. Hashing what was offered instead of what was taken
  // would count many bytes repeatedly.
  ASSERT_TRUE(write_all(writer, as_bytes(bytes).subspan(777)));
  const auto done = hex::encode_digest(writer.finish());
  EXPECT_EQ(inner.got, bytes);
  EXPECT_EQ(done.count, bytes.size());
  EXPECT_EQ(done.sha256, sha256_hex(bytes));

  PartialSink half(3);
  HashingWriter w2(half);
  // Six bytes are offered and three taken, so def must not reach the digest.
  ASSERT_EQ(w2.write(as_bytes("abcdef")), 3u);
  EXPECT_EQ(hex::encode_digest(w2.finish()).sha256, sha256_hex("abc"));
}

TEST(HashingStreams, TheReaderHashesWhatItRead) {
  const std::string bytes = spool_bytes(70'000);
  PieceSource inner(bytes, 999);
  HashingReader reader(inner);
  StringSink out;
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = reader.read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    // Only the first *n bytes are new: the last read brings 70, and behind them the buffer still
    // holds bytes of the read before.
    ASSERT_TRUE(write_all(out, ByteSpan(buf).first(*n)));
  }
  EXPECT_EQ(out.bytes(), bytes);
  const auto done = hex::encode_digest(reader.finish());
  EXPECT_EQ(done.sha256, sha256_hex(bytes));
  EXPECT_EQ(done.count, bytes.size());
  // An error passes unchanged and hashes nothing.
  PieceSource failing("", 1, EIO);
  HashingReader r2(failing);
  EXPECT_EQ(r2.read(buf).error().code(), EIO);
  const auto empty = hex::encode_digest(r2.finish());
  EXPECT_EQ(empty.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.count, 0u);
}

}  // namespace
}  // namespace quillstow
