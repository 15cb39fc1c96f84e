// The writer that hashes on a thread of its own, judged by libsodium's SHA-256 (another
// implementation than the one it runs): streams of every length around its block size, written
// in pieces of odd sizes, into sinks that take everything, take part of each piece, or fail.
#include "backup/engine/threaded_hashing.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>

#include "base/sha256.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using backup::engine::ThreadedHashingWriter;
constexpr std::size_t kBlock = ThreadedHashingWriter::kBlockBytes;

std::string judge(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return to_hex(out, sizeof out);
}

// Keeps what it took: everything, or at most `step` bytes of each write; fails every write once
// `fail_after` bytes were taken.
class KeepingSink final : public ByteSink {
 public:
  explicit KeepingSink(std::size_t step = SIZE_MAX, std::size_t fail_after = SIZE_MAX)
      : step_(step), fail_after_(fail_after) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    if (kept.size() >= fail_after_) return std::unexpected(IoError::from_errno(ENOSPC));
    const std::size_t n = std::min(bytes.size(), step_);
    kept.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
  std::string kept;

 private:
  std::size_t step_, fail_after_;
};

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(ThreadedHashingWriter, HashesExactlyWhatTheSinkTook) {
  struct Case {
    std::size_t length;
    std::size_t piece;  // the size of each write
    std::size_t step;   // the most the sink takes of one write
  };
  const Case cases[] = {
      {0, 1, SIZE_MAX},
      {1, 1, SIZE_MAX},
      {kBlock - 1, 65536, SIZE_MAX},
      {kBlock, kBlock, SIZE_MAX},
      {kBlock + 1, 4093, SIZE_MAX},
      // Many more blocks than the writer keeps, so it waits for the hashing thread again and again.
      {ThreadedHashingWriter::kBlocks * kBlock * 5 + 17, 65536, SIZE_MAX},
      {ThreadedHashingWriter::kBlocks * kBlock * 3 + 5, 3 * kBlock + 11, SIZE_MAX},
      // A sink that takes only part of each piece: the rest is offered again by the caller.
      {kBlock * 6 + 3, 100000, 7777},
  };
  for (const Case& c : cases) {
    const std::string bytes = random_text(c.length, static_cast<unsigned>(c.length));
    KeepingSink sink(c.step);
    ThreadedHashingWriter writer(sink);
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min(c.piece, bytes.size() - at);
      auto took = writer.write(as_bytes(std::string_view(bytes).substr(at, n)));
      ASSERT_TRUE(took);
      at += *took;
    }
    const HashedStream hashed = writer.finish();
    EXPECT_EQ(sink.kept, bytes) << c.length;
    EXPECT_EQ(hashed.count, c.length);
    EXPECT_EQ(to_hex(hashed.digest.data(), hashed.digest.size()), judge(bytes)) << c.length;
  }
}

TEST(ThreadedHashingWriter, ARefusedWriteIsPassedOnAndLeftOutOfTheHash) {
  const std::string bytes = random_text(kBlock * 9, 3);
  KeepingSink sink(SIZE_MAX, kBlock * 5 + 100);
  ThreadedHashingWriter writer(sink);
  std::size_t at = 0;
  for (;;) {
    auto took = writer.write(as_bytes(std::string_view(bytes).substr(at, 65536)));
    if (!took) {
      EXPECT_EQ(took.error().code(), ENOSPC);
      break;
    }
    at += *took;
  }
  const HashedStream hashed = writer.finish();
  EXPECT_EQ(hashed.count, sink.kept.size());
  EXPECT_EQ(to_hex(hashed.digest.data(), hashed.digest.size()), judge(sink.kept));

  // A writer given up without its digest stops its thread on the way out.
  KeepingSink other;
  {
    ThreadedHashingWriter abandoned(other);
    ASSERT_TRUE(abandoned.write(as_bytes(bytes)));
  }
  EXPECT_EQ(other.kept, bytes);
}

}  // namespace
}  // namespace quillstow
