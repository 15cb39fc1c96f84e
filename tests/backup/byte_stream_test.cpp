// The whole-buffer loops over sources and sinks that answer in pieces, stop taking bytes or are
// interrupted, and the file descriptor source and sink over a real file.
#include "backup/format/byte_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

// Takes at most `step` bytes per call, answers an interruption before every piece, and stops
// taking anything once `capacity` bytes arrived.
class StingySink final : public ByteSink {
 public:
  StingySink(std::size_t step, std::size_t capacity) : step_(step), capacity_(capacity) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    if ((interrupt_ = !interrupt_)) return std::unexpected(IoError::from_errno(EINTR));
    const std::size_t n = std::min({bytes.size(), step_, capacity_ - got.size()});
    got.append(as_text(bytes.first(n)));
    return n;
  }
  std::string got;

 private:
  std::size_t step_, capacity_;
  bool interrupt_ = false;
};

// Gives its bytes `step` at a time, with an interruption before each piece, then maybe an error.
class StingySource final : public ByteSource {
 public:
  StingySource(std::string bytes, std::size_t step, bool fail_at_end)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    if ((interrupt_ = !interrupt_)) return std::unexpected(IoError::from_errno(EINTR));
    if (pos_ == bytes_.size() && fail_at_end_) return std::unexpected(IoError::from_errno(EIO));
    const std::size_t n = std::min({buf.size(), step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t step_, pos_ = 0;
  bool fail_at_end_, interrupt_ = false;
};

TEST(ByteStream, WriteAllOffersTheRestUntilTheSinkTookEverything) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  StingySink sink(3, 1000);
  ASSERT_TRUE(write_all(sink, as_bytes(text)));
  EXPECT_EQ(sink.got, text);
}

TEST(ByteStream, WriteAllFailsWhenTheSinkStopsTakingBytes) {
  StingySink sink(4, 10);
  auto r = write_all(sink, as_bytes("0123456789abcdef"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), "WriteZero");
  EXPECT_EQ(r.error().to_string(), "failed to write whole buffer");
  EXPECT_EQ(sink.got, "0123456789");
}

TEST(ByteStream, ReadFullFillsTheBufferOrStopsAtTheEnd) {
  StingySource source("abcdefghij", 3, false);
  std::vector<std::uint8_t> buf(4);
  ASSERT_EQ(read_full(source, buf), 4u);
  EXPECT_EQ(as_text(buf), "abcd");
  ASSERT_EQ(read_full(source, buf), 4u);
  EXPECT_EQ(as_text(buf), "efgh");
  ASSERT_EQ(read_full(source, buf), 2u);
  EXPECT_EQ(as_text(MutableByteSpan(buf).first(2)), "ij");
  EXPECT_EQ(read_full(source, buf), 0u);
}

TEST(ByteStream, ReadFullPassesOnAnErrorOtherThanAnInterruption) {
  StingySource source("abc", 2, true);
  std::vector<std::uint8_t> buf(8);
  auto r = read_full(source, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), EIO);
}

TEST(ByteStream, SpanSourceAndStringSinkCarryBytesUnchanged) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  SpanSource source(all);
  StringSink sink;
  std::vector<std::uint8_t> buf(7);
  for (;;) {
    auto n = source.read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    ASSERT_TRUE(write_all(sink, ByteSpan(buf).first(*n)));
  }
  EXPECT_EQ(sink.bytes(), all);
}

TEST(ByteStream, FileDescriptorSinkAndSourceOverARealFile) {
  test::TempDir dir;
  const auto path = dir / "f";
  const std::string text(100'000, 'q');
  {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    FdSink sink(fd.get());
    ASSERT_TRUE(write_all(sink, as_bytes(text)));
  }
  EXPECT_EQ(test::read_file(path), text);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  FdSource source(fd.get());
  std::vector<std::uint8_t> buf(text.size() + 10);
  ASSERT_EQ(read_full(source, buf), text.size());
  // A descriptor opened for reading only refuses writes with the system's error.
  FdSink wrong(fd.get());
  auto w = wrong.write(as_bytes("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code(), EBADF);
}

}  // namespace
}  // namespace quillstow
