/*
 * Tests the transport view that seals objects on their way into a folder and opens them on the way
 * out, and the reading of the declaration that tells whether a destination is encrypted. A fixture
 * lays the view over a test folder, so a test can write through the view and inspect the stored
 * file, or the other way round. A separate Python program seals and opens the same files, so a
 * mistake made alike in both directions of the view still shows. The declaration tests read
 * through the bare folder, without a view.
 */
#include "backup/transport/envelope_transport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/sealed_object.hpp"
#include "backup/transport/declaration_read.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "folder_fixture.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::EnvelopeTransport;
using backup::ObjectMeta;

using test::read_file;
using test::run;
using test::shell_quote;
using test::write_file;

// Chunk size of the fixture's own view. The judge calls pass it too, so they fit objects stored
// through `t` and not those of a view made by wrap() with another size.
constexpr std::uint32_t kC = 65536;

std::string q_path(const fs::path& p) { return shell_quote(p.string()); }

std::string judge() {
  return "/usr/bin/python3 " +
         shell_quote((test::source_dir() / "tests/support/sealed_object_judge.py").string());
}

// Repeatable test data. i * 131 alone repeats every 256 bytes, which would make all full chunks of
// 65536 alike; i >> 9 adds one per 512 bytes. With seed 0, byte 0 is 0 and byte 65536 is 128, so
// two neighbouring chunks that changed places would be noticed.
std::string ramp_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

struct WrappedFolder : test::FolderFixture {
  // Declaration order matters: key_hex and `t` are both initialised from `key`, so it has to stay
  // above them.
  envelope::SecretKey key = envelope::SecretKey::random();
  std::string key_hex = to_hex(key.data(), key.bytes().size());
  std::unique_ptr<EnvelopeTransport> t = wrap(kC);

  // Makes a further view over the same folder with the same key, so views with different chunk
  // sizes can be used side by side.
  std::unique_ptr<EnvelopeTransport> wrap(std::uint32_t chunk_bytes) {
    return std::make_unique<EnvelopeTransport>(
        std::make_unique<backup::filesystem::FilesystemTransport>(open()), key, chunk_bytes);
  }
  // Opens a stored file with the independent opener; "failed" when it refuses.
  std::string judge_open(const fs::path& sealed) {
    const fs::path out = dir / "judged.plain";
    // Removes the output of an earlier call, so old plaintext can't be taken for the result of
    // this one.
    fs::remove(out);
    auto r = run(judge() + " open " + key_hex + " " + std::to_string(kC) + " " + q_path(sealed) + " " +
                 q_path(out));
    return r.exit_code == 0 ? read_file(out) : "failed";
  }
  // Writes the sealed file straight into place without going through the view, which gives the
  // view an object it did not make.
  void judge_seal(std::string_view plain, const fs::path& sealed) {
    write_file(dir / "judge.plain", plain);
    run(judge() + " seal " + key_hex + " " + std::to_string(kC) + " " + q_path(dir / "judge.plain") + " " +
        q_path(sealed));
  }
};

TEST(EnvelopeSizes, SealedAndPlaintextSizesAndTheLimitsAnIndependentBisectionFinds) {
  struct Case {
    std::uint64_t n;
    std::uint32_t c;
    std::uint64_t sealed;
  };
  // The sealed size is n + 19 + 16 per chunk, and an empty object still has one chunk: 0 gives 35.
  // 65537 needs two chunks of 65536, so 65537 + 19 + 32 = 65588. One chunk ends at 65571 and two
  // begin at 65588; the 16 sizes between belong to no object.
  const Case cases[] = {
      {0, 65536, 35},          {1, 65536, 36},        {65535, 65536, 65570},
      {65536, 65536, 65571},   {65537, 65536, 65588}, {131072, 65536, 131123},
      {131073, 65536, 131140}, {0, 1048576, 35},      {1048577, 1048576, 1048628},
      {5, 16777216, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " / " + std::to_string(c.c));
    EXPECT_EQ(envelope::sealed_size(c.n, c.c), c.sealed);
    EXPECT_EQ(envelope::plaintext_size(c.sealed, c.c), c.n);
  }
  // Sizes no sealed object can have.
  for (std::uint64_t d : {0ULL, 34ULL, 65572ULL, 65580ULL, 65587ULL})
    EXPECT_EQ(envelope::plaintext_size(d, 65536), std::nullopt) << d;

  // Python recomputes the sealed size and bisects for each chunk size.
  const std::string script =
      "L=2147483648\n"
      "def S(n,c): return n+19+16*max(1,-(-n//c))\n"
      "for c in (65536,1048576,16777216):\n"
      "  lo,hi=0,L\n"
      "  while lo<hi:\n"
      "    m=(lo+hi+1)//2\n"
      "    lo,hi=(m,hi) if S(m,c)<=L else (lo,m-1)\n"
      "  print(lo)\n";
  // In the script -(-n//c) rounds the division up, and the middle is rounded up so that lo = m
  // always moves on. For chunks of 65536 the largest plaintext takes 32761 of them: 2147483648 -
  // 19 - 16 * 32761 = 2146959453.
  const std::string python = run("/usr/bin/python3 -c " + shell_quote(script)).out;
  EXPECT_EQ(python, "2146959453\n2147450861\n2147481581\n");
  std::string ours;
  for (std::uint32_t c : {65536u, 1048576u, 16777216u})
    ours += std::to_string(envelope::max_plaintext(c)) + "\n";
  EXPECT_EQ(ours, python);
  // Each of these maxima seals to exactly 2147483648 bytes and one byte more goes over, so the two
  // size checks also tie kMaxObjectBytes to the limit L written in the script.
  for (std::uint32_t c : {65536u, 1048576u, 16777216u}) {
    const std::uint64_t m = envelope::max_plaintext(c);
    EXPECT_LE(envelope::sealed_size(m, c), backup::kMaxObjectBytes);
    EXPECT_GT(envelope::sealed_size(m + 1, c), backup::kMaxObjectBytes);
    EXPECT_EQ(envelope::plaintext_size(envelope::sealed_size(m, c), c), m);
  }
}

TEST(EnvelopeTransportObjects, TheIndependentOpenerReadsWhatWeStoreAndWeReadWhatItSeals) {
  WrappedFolder f;
  // The sizes lie around the chunk edge: empty, 1, kC - 1 and kC take one chunk, kC + 1 takes two
  // and 3 * kC + 5 takes four.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{kC - 1}, std::size_t{kC},
                        std::size_t{kC + 1}, std::size_t{3 * kC + 5}}) {
    SCOPED_TRACE(n);
    const std::string plain = ramp_bytes(n, static_cast<unsigned>(n));
    ASSERT_TRUE(f.t->put_object("blobs/whole", plain));
    SpanSource source(plain);
    ASSERT_TRUE(f.t->put_object_from_file("blobs/streamed", source, n));
    for (const char* key : {"blobs/whole", "blobs/streamed"}) {
      EXPECT_EQ(fs::file_size(f.root / key), envelope::sealed_size(n, kC));
      // Compared inside EXPECT_TRUE, so a mismatch doesn't print up to 196613 bytes of data.
      EXPECT_TRUE(f.judge_open(f.root / key) == plain) << key;
      auto head = f.t->head_object(key);
      ASSERT_TRUE(head && *head);
      EXPECT_EQ((*head)->size, n);
    }
    // Sealing draws a fresh nonce prefix: the same plaintext never gives the same bytes.
    EXPECT_NE(read_file(f.root / "blobs/whole"), read_file(f.root / "blobs/streamed"));

    // The opposite direction: the judge seals, and the view has to open the object both whole and
    // as a stream.
    f.judge_seal(plain, f.root / "blobs/theirs");
    auto whole = f.t->get_object("blobs/theirs");
    ASSERT_TRUE(whole);
    EXPECT_TRUE(*whole == plain);
    StringSink sink;
    auto streamed = f.t->get_object_to("blobs/theirs", sink);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, n);
    EXPECT_TRUE(sink.bytes() == plain);
  }
}

TEST(EnvelopeTransportObjects, ListingsAndHeadsReportPlaintextSizesAndRefuseImpossibleOnes) {
  WrappedFolder f;
  ASSERT_TRUE(f.t->put_object("generations/g/a", std::string(65537, 'a')));
  ASSERT_TRUE(f.t->put_object("generations/g/b", ""));
  const std::string lease = "{\"run_id\":\"r\",\"acquired_at\":1}";
  ASSERT_TRUE(f.t->put_object(".lease", lease));
  auto listed = f.t->list_objects("");
  ASSERT_TRUE(listed);
  // Taken from the file itself, since the marker is stored unsealed and the listing must give its
  // size without taking off any sealing overhead.
  const std::uint64_t marker = fs::file_size(f.root / DestinationMarker::kKey);
  EXPECT_EQ(*listed, (std::vector<ObjectMeta>{{".lease", lease.size(), std::nullopt},
                                              {std::string(DestinationMarker::kKey), marker, std::nullopt},
                                              {"generations/g/a", 65537, std::nullopt},
                                              {"generations/g/b", 0, std::nullopt}}));
  EXPECT_EQ(fs::file_size(f.root / "generations/g/a"), 65588u);
  EXPECT_EQ(fs::file_size(f.root / "generations/g/b"), 35u);

  struct Case {
    std::uint64_t stored;
    std::optional<std::uint64_t> plain;
  };
  // 34 is below the minimum, 35 is an empty object, 65580 falls between one chunk and two, and
  // 65571 is one full chunk.
  for (const Case& c : {Case{34, {}}, Case{35, 0}, Case{65580, {}}, Case{65571, 65536}}) {
    SCOPED_TRACE(c.stored);
    // The content is only filler and could never be opened. Head and listing still answer for the
    // possible sizes, because they work from the stored length alone.
    write_file(f.root / "generations/odd", std::string(c.stored, 'x'));
    auto head = f.t->head_object("generations/odd");
    auto list = f.t->list_objects("generations/");
    if (c.plain) {
      ASSERT_TRUE(head && *head);
      EXPECT_EQ((*head)->size, *c.plain);
      EXPECT_TRUE(list);
      continue;
    }
    const std::string message =
        "backup object 'generations/odd' is truncated (" + std::to_string(c.stored) + " bytes, minimum 35)";
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message(), message);
    // One object of an impossible size fails the whole listing; it is not skipped.
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), message);
    // Reading differs by size: 34 bytes can't hold an object and get the size message, while 65580
    // are enough to try and then fail authentication.
    EXPECT_EQ(f.t->get_object("generations/odd").error().message(),
              c.stored < 35
                  ? message
                  : "backup object 'generations/odd' is damaged and failed its authentication check");
  }
  // An absent object is an empty answer for a head but an error for a get.
  EXPECT_EQ(f.t->head_object("absent").value(), std::nullopt);
  EXPECT_TRUE(f.t->get_object("absent").error().is<fse::DestinationObjectMissing>());
}

TEST(EnvelopeTransportObjects, ReservedKeysPassThroughUntouched) {
  WrappedFolder f;
  const std::string marker = read_file(f.root / DestinationMarker::kKey);
  EXPECT_EQ(f.t->get_object(DestinationMarker::kKey).value(), marker);
  StringSink sink;
  EXPECT_EQ(f.t->get_object_to(DestinationMarker::kKey, sink).value(), marker.size());
  EXPECT_EQ(sink.bytes(), marker);
  EXPECT_EQ(f.t->head_object(DestinationMarker::kKey).value()->size, marker.size());
  const std::string lease = "{\"run_id\":\"x\",\"acquired_at\":7}";
  ASSERT_TRUE(f.t->put_object(".lease", lease));
  EXPECT_EQ(read_file(f.root / ".lease"), lease);
  // The streamed put must make the same exception for reserved keys as the whole put above.
  SpanSource source(std::string_view("12345"));
  ASSERT_TRUE(f.t->put_object_from_file(".quillstow-backup-reclaim.json", source, 5));
  EXPECT_EQ(read_file(f.root / ".quillstow-backup-reclaim.json"), "12345");
  // Deletion, identity and the inner transport are the wrapped folder's.
  ASSERT_TRUE(f.t->delete_object(".lease"));
  EXPECT_FALSE(fs::exists(f.root / ".lease"));
  EXPECT_EQ(f.t->destination_id(), f.t->inner().destination_id());
  // A folder has no run slot, and the view passes that null on.
  EXPECT_EQ(f.t->run_binding(), nullptr);
}

TEST(EnvelopeTransportObjects, StreamFailuresAnswerTheStreamsOwnError) {
  WrappedFolder f;
  ASSERT_TRUE(f.t->put_object("blobs/kept", "previous"));
  // Keeps the sealed bytes, not the plaintext. Sealing draws a fresh nonce prefix, so even storing
  // "previous" again would be noticed in the comparison below.
  const std::string kept = read_file(f.root / "blobs/kept");
  {
    SpanSource shorter(std::string_view("0123456789"));
    auto r = f.t->put_object_from_file("blobs/kept", shorter, 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup failed during write: 10 bytes arrived, not the 20 declared");
  }
  {
    // 24 bytes against 20 declared. The message says only "more than 20", without a total.
    SpanSource longer(std::string_view("0123456789abcdefghijklmn"));
    auto r = f.t->put_object_from_file("blobs/kept", longer, 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "backup failed during write: more than 20 bytes arrived, not the 20 declared");
  }
  {
    test::UntouchableSource failing;
    auto r = f.t->put_object_from_file("blobs/kept", failing, 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "backup failed during read: other error");
  }
  // After three failed puts to this key the old object is unchanged byte for byte, and no
  // temporary file is left beside it.
  EXPECT_EQ(read_file(f.root / "blobs/kept"), kept);
  EXPECT_EQ(test::leftover_temporaries(f.root), "");

  // A sink that refuses: the opening stream's sink failure.
  class FullSink final : public ByteSink {
   public:
    std::expected<std::size_t, IoError> write(ByteSpan) override {
      return std::unexpected(IoError::from_errno(ENOSPC));
    }
  } full;
  // The refusal comes from the caller's sink, so it is reported as a stream failure and not as
  // damage to the object.
  EXPECT_EQ(f.t->get_object_to("blobs/kept", full).error().message(),
            "backup failed during stream: no storage space");
  StringSink sink;
  EXPECT_TRUE(f.t->get_object_to("blobs/none", sink).error().is<fse::DestinationObjectMissing>());
}

TEST(EnvelopeTransportObjects, TheLimitIsThePlaintextLimit) {
  WrappedFolder f;
  auto wide = f.wrap(1048576);
  test::UntouchableSource untouched;
  // With chunks of 1048576 the limit is 2147450861, and this is one more. The declared size alone
  // decides, so zero reads are expected and the test needs no data of that size.
  auto r = wide->put_object_from_file("blobs/huge", untouched, 2147450862ULL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "notebook is too large to back up (2147450862 bytes, limit 2147450861)");
  EXPECT_EQ(untouched.reads, 0);
  // One byte less passes the check and reaches the source.
  test::UntouchableSource reached;
  EXPECT_EQ(wide->put_object_from_file("blobs/huge", reached, 2147450861ULL).error().message(),
            "backup failed during read: other error");
  EXPECT_EQ(reached.reads, 1);
  EXPECT_FALSE(fs::exists(f.root / "blobs/huge"));
  EXPECT_EQ(wide->max_plaintext(), 2147450861u);
}

TEST(EnvelopeTransportObjects, OneFlippedByteFailsAuthentication) {
  WrappedFolder f;
  ASSERT_TRUE(f.t->put_object("snapshots/ab/cd/obj", ramp_bytes(100000, 3)));
  // 100000 bytes take two chunks, and the first sealed one ends by byte 65571. Byte 70000 is
  // therefore in the second, so opening must fail although the first chunk is intact.
  test::flip_byte(f.root / "snapshots/ab/cd/obj", 70000);
  const std::string damaged =
      "backup object 'snapshots/ab/cd/obj' is damaged and failed its authentication check";
  EXPECT_EQ(f.t->get_object("snapshots/ab/cd/obj").error().message(), damaged);
  StringSink sink;
  EXPECT_EQ(f.t->get_object_to("snapshots/ab/cd/obj", sink).error().message(), damaged);
  EXPECT_EQ(f.judge_open(f.root / "snapshots/ab/cd/obj"), "failed");
}

TEST(EncryptionDeclarationRead, TheDeclarationTable) {
  auto declaration = [](std::uint32_t version, std::string scheme) {
    // Starts from the declaration a new destination gets and changes the fields under test. The
    // salt and wrapped key are fillers: reading takes no key or passphrase, so they need only be
    // present.
    EncryptionDeclaration d = envelope::established_declaration();
    d.declaration_version = version;
    d.key_naming.scheme = std::move(scheme);
    d.kdf.salt = "AAAAAAAAAAAAAAAAAAAAAA==";
    d.wrapped_dek = "AAAA";
    return d.serialize();
  };
  const std::string scheme(envelope::kKeyNamingScheme);
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no declaration
    std::string outcome;                // "plain", "declared", or the message
  };
  const Case cases[] = {
      {"missing", std::nullopt, "plain"},
      {"version 2", declaration(2, scheme), "declared"},
      {"version 1", declaration(1, scheme),
       "this backup destination uses format v1, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)"},
      {"version 0", declaration(0, scheme),
       "this backup destination uses format v0, which this version of QuillStow no longer reads (it reads v2 "
       "and newer)"},
      {"version 3", declaration(3, scheme),
       "backup destination encryption declaration is unreadable: declaration_version 3 is newer than this "
       "build supports (2)"},
      {"another naming scheme", declaration(2, scheme + "x"),
       "backup destination encryption declaration is unreadable: " +
           envelope::key_naming_reason(scheme + "x")},
      {"unparsable", std::string("{\n  \"declaration_version\": 2,\n  oops\n}"),
       "backup destination encryption declaration is unreadable: key must be a string at line 3 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FolderFixture f;
    auto t = f.open();
    if (c.stored) write_file(f.root / envelope::kDeclarationKey, *c.stored);
    auto read = envelope::read_encryption_declaration(t);
    // Three results in one string: an error gives its message, a value "declared", and success
    // without a value "plain".
    const std::string outcome = !read ? read.error().message() : *read ? "declared" : "plain";
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(EncryptionDeclarationRead, ALostDeclarationBesideKeyedSnapshotsIsRefused) {
  // The shape that counts as keyed: two segments of two hex digits, then a name of 64 hex digits.
  const std::string keyed = "snapshots/ab/0f/" + std::string(64, 'c');
  struct Case {
    std::vector<std::string> keys;
    bool refused;
  };
  // The second row hides the keyed name among ordinary ones. The rows after it miss the shape in
  // one way or another, and a destination with such names still reads as plain.
  const Case cases[] = {
      {{keyed}, true},
      {{"blobs/x", "generations/g/manifest.json", keyed}, true},
      {{"snapshots/" + std::string(64, 'c') + ".db"}, false},  // a plain snapshot
      {{"snapshots/ab/0f/" + std::string(63, 'c')}, false},    // one digit short
      {{"snapshots/abc/0f/" + std::string(64, 'c')}, false},   // a wide segment
      {{"other/ab/0f/" + std::string(64, 'c')}, false},        // not under snapshots
      {{"snapshots/ab/0g/" + std::string(64, 'c')}, false},    // not hexadecimal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.back());
    test::FolderFixture f;
    auto t = f.open();
    for (const std::string& k : c.keys) ASSERT_TRUE(t.put_object(k, "x"));
    auto read = envelope::read_encryption_declaration(t);
    if (c.refused) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(),
                "backup destination encryption declaration is unreadable: the destination "
                "holds encrypted objects but its encryption declaration is missing");
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, std::nullopt);
    }
  }
}

TEST(EncryptionDeclarationRead, JsonErrorsWithAndWithoutAPosition) {
  EXPECT_EQ(envelope::declaration_json_error(json::DecodeError{"expected value", 4, 9}).message(),
            "backup destination encryption declaration is unreadable: expected value at line 4 column 9");
  // Line and column 0 stand for no position, and the "at line" ending is left out.
  EXPECT_EQ(envelope::declaration_json_error(json::DecodeError{"missing field `kdf`", 0, 0}).message(),
            "backup destination encryption declaration is unreadable: missing field `kdf`");
}

}  // namespace
}  // namespace quillstow
