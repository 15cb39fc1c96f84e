// Sealed objects: the published XChaCha20-Poly1305 vector through the chunk primitive, an
// independent Python sealer and opener in both directions, tampering and short inputs by one
// table, writes of any size, and sources shorter or longer than declared.
#include "backup/envelope/seal_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "backup/envelope/aead.hpp"
#include "backup/envelope/open_stream.hpp"
#include "base/sha256.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using envelope::SecretKey;
using test::run;
using test::shell_quote;

// Plaintext bytes per chunk, 64 KiB. The offsets below build on it: a sealed object is a 19-byte
// prefix, then chunks of up to kC bytes, each followed by a 16-byte tag.
constexpr std::uint32_t kC = 65536;

// Reads two digits at a time, so "80" gives 128. A single digit left over at the end is dropped,
// and std::stoi throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
std::string hex(ByteSpan b) { return to_hex(b.data(), b.size()); }

// Repeatable filler: the same length and seed give the same bytes, so a failure can be reproduced.
// The state wraps at 32 bits and the top byte is taken, because the low bits of such a generator
// repeat after short periods. Seed 7 steps to 3429651764, whose top byte is 204.
std::string lcg_bytes(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Seals through the stream, reading in 1000-byte pieces so that chunks straddle the reads.
std::string seal_all(const SecretKey& key, std::string_view plain, std::uint32_t c = kC) {
  SpanSource src(plain);
  auto stream = envelope::begin_seal_stream(key, src, plain.size(), c);
  std::string out;
  std::array<std::uint8_t, 1000> buf;
  for (;;) {
    auto n = stream.read(buf);
    EXPECT_TRUE(n.has_value());
    // Zero is the normal end. A failed read also leaves the loop, after the expectation above has
    // recorded it, so a broken stream cannot spin here.
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  EXPECT_FALSE(stream.take_error().has_value());
  return out;
}

// The Python script that seals and opens independently of the code under test. Its arguments are
// the mode, the key in hex, the chunk size, the input path and the output path.
std::string judge() { return (test::source_dir() / "tests/support/sealed_object_judge.py").string(); }

TEST(ChunkPrimitive, MatchesTheXChaChaDraftVector) {
  const auto key_bytes = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const SecretKey key(key_bytes);
  envelope::Nonce nonce;
  const auto n = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::copy(n.begin(), n.end(), nonce.begin());
  const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  std::vector<std::uint8_t> buf(plain.begin(), plain.end());
  // Sealing happens in place, so the buffer needs 16 more bytes behind the plaintext for the tag;
  // the plaintext length is passed separately.
  buf.resize(plain.size() + 16);
  envelope::seal_in_place(key, nonce, buf, plain.size(), aad);
  EXPECT_EQ(hex(ByteSpan(buf).subspan(0, plain.size())),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
            "ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97"
            "637da9768812f6"
            "15c68b13b52e");
  EXPECT_EQ(hex(ByteSpan(buf).subspan(plain.size())), "c0875924c1c7987947deafd8780acf49");
  ASSERT_TRUE(envelope::open_in_place(key, nonce, buf, aad));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + plain.size()), plain);
  buf[3] ^= 1;
  EXPECT_FALSE(envelope::open_in_place(key, nonce, buf, aad));
}

TEST(SealStream, PythonOpensWhatWeSealAndWeOpenWhatItSeals) {
  test::TempDir dir;
  const SecretKey key = SecretKey::random();
  const std::string key_hex = hex(key.bytes());
  // The sizes sit on both sides of a chunk boundary, where a mistake about which chunk is the last
  // would show, plus the empty object and an exact multiple.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{kC - 1}, std::size_t{kC},
                        std::size_t{kC + 1}, std::size_t{3 * kC}}) {
    SCOPED_TRACE(n);
    const std::string plain = lcg_bytes(n, static_cast<unsigned>(n));
    // Rounds up, but never below one: an empty plaintext still has a chunk that is nothing but its
    // tag. For n = 65537 this is 131072 / 65536 = 2, while 3 * kC gives exactly 3, with no empty
    // chunk after the full ones.
    const std::size_t chunks = std::max<std::size_t>(1, (n + kC - 1) / kC);
    const std::size_t expected_size = n + 19 + 16 * chunks;

    const std::string ours = seal_all(key, plain);
    EXPECT_EQ(ours.size(), expected_size);
    EXPECT_EQ(envelope::sealed_size(n, kC), expected_size);
    test::write_file(dir / "ours.sealed", ours);
    auto opened =
        run("/usr/bin/python3 " + shell_quote(judge()) + " open " + key_hex + " " + std::to_string(kC) + " " +
            shell_quote((dir / "ours.sealed").string()) + " " + shell_quote((dir / "ours.plain").string()));
    ASSERT_EQ(opened.exit_code, 0);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print up to 196608 bytes of binary
    // data.
    EXPECT_TRUE(test::read_file(dir / "ours.plain") == plain);

    test::write_file(dir / "theirs.plain", plain);
    auto sealed = run("/usr/bin/python3 " + shell_quote(judge()) + " seal " + key_hex + " " +
                      std::to_string(kC) + " " + shell_quote((dir / "theirs.plain").string()) + " " +
                      shell_quote((dir / "theirs.sealed").string()));
    ASSERT_EQ(sealed.exit_code, 0);
    const std::string theirs = test::read_file(dir / "theirs.sealed");
    EXPECT_EQ(theirs.size(), expected_size);
    auto back = envelope::read_sealed_object(key, kC, as_bytes(theirs));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == plain);
  }
  // Worked out by hand as a check on the formula itself: 65537 + 19 + 2 * 16 = 65588.
  EXPECT_EQ(envelope::sealed_size(65537, kC), 65588u);
}

TEST(SealStream, TwoSealsOfOnePlaintextDifferAndBothOpen) {
  const SecretKey key = SecretKey::random();
  const std::string plain = lcg_bytes(100);
  const std::string a = seal_all(key, plain), b = seal_all(key, plain);
  // The first 19 bytes are the prefix drawn anew for each seal. Were it to repeat under one key,
  // chunks at the same position would share a nonce.
  EXPECT_NE(a.substr(0, 19), b.substr(0, 19));
  EXPECT_NE(a, b);
  EXPECT_EQ(envelope::read_sealed_object(key, kC, as_bytes(a)).value(), plain);
  EXPECT_EQ(envelope::read_sealed_object(key, kC, as_bytes(b)).value(), plain);
}

TEST(OpenStream, TamperingAndShortObjectsEndInTheirFault) {
  const SecretKey key = SecretKey::random();
  const std::string two = seal_all(key, lcg_bytes(kC + 10));   // one full chunk and one of 10 bytes
  const std::string three = seal_all(key, lcg_bytes(3 * kC));  // three full chunks
  const std::string empty = seal_all(key, "");
  // The length of one full sealed chunk, 65552 bytes, so chunk i of an object starts at 19 + i *
  // step.
  const std::size_t step = kC + 16;
  auto swapped = three;
  // Both copies read from the untouched `three`; reading from `swapped` would make the second copy
  // see what the first had overwritten.
  std::copy(three.begin() + 19 + step, three.begin() + 19 + 2 * step, swapped.begin() + 19);
  std::copy(three.begin() + 19, three.begin() + 19 + step, swapped.begin() + 19 + step);
  auto flipped = two;
  flipped[19 + 5] ^= 0x20;
  auto flipped_prefix = two;
  flipped_prefix[0] ^= 1;
  auto flipped_tag = two;
  flipped_tag.back() ^= 1;

  // An empty `fault` marks the input that must open, and open to nothing.
  struct Case {
    const char* name;
    std::string sealed;
    std::optional<EnvelopeFault> fault;
  };
  // Malformed means too short to hold a tag: under 19 + 16 = 35 bytes in all, or a tail of 15
  // after a good chunk. CorruptObject means that a chunk failed to authenticate. Dropping the last
  // chunk gives the latter, as the chunk now at the end was not sealed as a last one. So does a
  // byte after three full chunks: the third is no longer at the end and fails before the one-byte
  // tail is looked at.
  const std::vector<Case> cases = {
      {"last chunk dropped", two.substr(0, 19 + step), EnvelopeFault::CorruptObject},
      {"two chunks swapped", swapped, EnvelopeFault::CorruptObject},
      {"one byte appended", two + "x", EnvelopeFault::CorruptObject},
      {"one byte appended to full chunks", three + "x", EnvelopeFault::CorruptObject},
      {"one byte flipped", flipped, EnvelopeFault::CorruptObject},
      {"prefix byte flipped", flipped_prefix, EnvelopeFault::CorruptObject},
      {"tag byte flipped", flipped_tag, EnvelopeFault::CorruptObject},
      {"34 bytes", empty.substr(0, 34), EnvelopeFault::Malformed},
      {"19 bytes", empty.substr(0, 19), EnvelopeFault::Malformed},
      {"nothing", "", EnvelopeFault::Malformed},
      {"last chunk shorter than a tag", two.substr(0, 19 + step + 15), EnvelopeFault::Malformed},
      {"sealed empty object", empty, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = envelope::read_sealed_object(key, kC, as_bytes(c.sealed));
    if (c.fault) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.fault);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, "");
    }
  }
  EXPECT_EQ(empty.size(), 35u);
  // A wrong data key looks like damage.
  EXPECT_EQ(envelope::read_sealed_object(SecretKey::random(), kC, as_bytes(two)).error(),
            EnvelopeFault::CorruptObject);
  // So does a wrong chunk size: the chunk boundaries fall elsewhere.
  EXPECT_EQ(envelope::read_sealed_object(key, 2 * kC, as_bytes(three)).error(), EnvelopeFault::CorruptObject);
}

TEST(OpenStream, SwappedChunksFailAtTheFirstOfThemWithNothingOfItWritten) {
  const SecretKey key = SecretKey::random();
  const std::string plain = lcg_bytes(3 * kC);
  const std::string three = seal_all(key, plain);
  const std::size_t step = kC + 16;
  // The chunks go in as third, second, first, so the very first one to arrive is out of place and
  // the sink must stay empty. A swap further back would let the good chunks before it through.
  std::string swapped = three.substr(0, 19) + three.substr(19 + 2 * step, step) +
                        three.substr(19 + step, step) + three.substr(19, step);
  StringSink sink;
  envelope::OpenStream open(key, kC, sink);
  auto w = open.write(as_bytes(swapped));
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().kind(), "InvalidData");
  EXPECT_EQ(sink.bytes().size(), 0u);
  // The write could only report a general InvalidData. The stream keeps the precise fault, and
  // closing it with open_last_chunk hands that out.
  auto done = envelope::open_last_chunk(std::move(open));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), (EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::CorruptObject}}));
}

TEST(OpenStream, OneBytePerWriteGivesWhatOneWriteGives) {
  const SecretKey key = SecretKey::random();
  // An object of exactly kC bytes is the delicate one: when its only chunk is complete, the stream
  // cannot yet know that no more bytes will follow.
  for (std::size_t n : {std::size_t{0}, std::size_t{kC}, std::size_t{2 * kC + 3}}) {
    SCOPED_TRACE(n);
    const std::string plain = lcg_bytes(n);
    const std::string sealed = seal_all(key, plain);
    StringSink sink;
    envelope::OpenStream open(key, kC, sink);
    for (std::size_t i = 0; i < sealed.size(); ++i)
      ASSERT_EQ(open.write(as_bytes(sealed).subspan(i, 1)).value(), 1u);
    // Only this call tells the stream that the input is over, so the last chunk can be opened as
    // the last. The total it returns counts plaintext bytes, without prefix and tags.
    auto total = envelope::open_last_chunk(std::move(open));
    ASSERT_TRUE(total.has_value());
    EXPECT_EQ(*total, n);
    EXPECT_TRUE(sink.bytes() == plain);
    EXPECT_TRUE(sink.bytes() == envelope::read_sealed_object(key, kC, as_bytes(sealed)).value());
  }
}

// A source that hands out its bytes a few at a time, then fails or ends.
class ScriptedSource final : public ByteSource {
 public:
  ScriptedSource(std::string bytes, std::optional<IoError> fail_at_end = std::nullopt)
      : bytes_(std::move(bytes)), fail_(std::move(fail_at_end)) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    // Flips the flag and tests it in one go. It starts false, so the first call and every second
    // one after it fail with EINTR, and a reader that does not retry never gets through.
    if (interrupt_ = !interrupt_; interrupt_) return std::unexpected(IoError::from_errno(EINTR));
    // Once the bytes are used up, the end or the failure is repeated on later calls, still with an
    // EINTR in between.
    if (pos_ == bytes_.size()) {
      if (fail_) return std::unexpected(*fail_);
      return 0;
    }
    // At most 5 bytes a call, so 12 bytes arrive as 5, 5 and 2 and the reader has to gather a
    // chunk from many short reads.
    const std::size_t n = std::min({buf.size(), bytes_.size() - pos_, std::size_t{5}});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::optional<IoError> fail_;
  std::size_t pos_ = 0;
  bool interrupt_ = false;
};

TEST(SealStream, SourcesOfTheWrongLengthOrFailingEndInTheirError) {
  const SecretKey key = SecretKey::random();
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<IoError> fail;
    std::uint64_t declared;
    EnvelopeError expected;
  };
  const IoError eio = IoError::from_errno(EIO);
  // SourceLength holds the declared length, the bytes that arrived and whether there were more
  // than declared. The stream must read past the declared end to notice a surplus, which is why 13
  // bytes for 12 are caught, and why a source that fails after delivering all 12 still ends in its
  // own error.
  const std::vector<Case> cases = {
      {"10 for 12", lcg_bytes(10), std::nullopt, 12, {EnvelopeError::SourceLength{12, 10, false}}},
      {"13 for 12", lcg_bytes(13), std::nullopt, 12, {EnvelopeError::SourceLength{12, 13, true}}},
      {"short in the second chunk",
       lcg_bytes(kC + 5),
       std::nullopt,
       kC + 9,
       {EnvelopeError::SourceLength{kC + 9, kC + 5, false}}},
      {"failing read", lcg_bytes(7), eio, 12, {EnvelopeError::Source{eio}}},
      {"failing read after the last chunk", lcg_bytes(12), eio, 12, {EnvelopeError::Source{eio}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource src(c.bytes, c.fail);
    auto stream = envelope::begin_seal_stream(key, src, c.declared, kC);
    std::array<std::uint8_t, 4096> buf;
    std::expected<std::size_t, IoError> r;
    // Counts the sealed bytes handed out before the fault. The cases that declare 12 bytes have a
    // single chunk, so only the 19-byte prefix can go out; the one that falls short in its second
    // chunk may deliver 19 + 65552 = 65571.
    std::size_t delivered = 0;
    while ((r = stream.read(buf)) && *r > 0) delivered += *r;
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), "InvalidData");
    // The reader sees an ordinary IoError whose text is the debug form of the envelope error, so
    // the cause is still readable where only the ByteSource interface is known.
    EXPECT_EQ(r.error().to_string(), c.expected.debug());
    // Taking the error also clears it, so the second call finds none.
    EXPECT_EQ(stream.take_error(), c.expected);
    EXPECT_FALSE(stream.take_error().has_value());
    // Whole chunks sealed before the fault may have gone out, never a failed one.
    EXPECT_TRUE(delivered == 19 || delivered == 19 + kC + 16) << delivered;
    // The stream stays failed even after its error was taken. Returning 0 here would make a
    // cut-off object look complete.
    EXPECT_FALSE(stream.read(buf).has_value());
  }
  EXPECT_EQ((EnvelopeError{EnvelopeError::SourceLength{12, 10, false}}).debug(),
            "SourceLength { declared: 12, arrived: 10, more: false }");
}

// A sink that takes a few bytes per call and then fails.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(std::size_t budget) : budget_(budget) {}
  // Takes at most 3 bytes a call, so the caller must go on with the rest after a short write. A
  // budget of 65536 is used up by 21845 calls of 3 bytes and one of a single byte; the call after
  // that fails with ENOSPC.
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override {
    if (budget_ == 0) return std::unexpected(IoError::from_errno(ENOSPC));
    const std::size_t n = std::min({bytes.size(), budget_, std::size_t{3}});
    budget_ -= n;
    return n;
  }

 private:
  std::size_t budget_;
};

TEST(OpenStream, SinkFailuresAreReportedAsSink) {
  const SecretKey key = SecretKey::random();
  const std::string sealed = seal_all(key, lcg_bytes(kC + 10));
  // With no budget the first chunk already fails to go out. With kC it fits exactly, and the
  // failure falls on the 10 bytes of the second chunk.
  for (std::size_t budget : {std::size_t{0}, std::size_t{kC}}) {
    SCOPED_TRACE(budget);
    FailingSink sink(budget);
    envelope::OpenStream open(key, kC, sink);
    (void)open.write(as_bytes(sealed));
    // The result of the write is dropped above because the failure may come there or only here,
    // depending on the budget. In both cases this call must name the sink and its errno, not
    // report the object as damaged.
    auto done = envelope::open_last_chunk(std::move(open));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), (EnvelopeError{EnvelopeError::Sink{IoError::from_errno(ENOSPC)}}));
  }
}

}  // namespace
}  // namespace quillstow
