// The identity marker, reclaim watermark and lease: bytes judged by Python's json, read back
// equal, and one table of refused inputs with their exact variants and reasons.
#include <gtest/gtest.h>

#include <string>

#include "backup/format/destination_marker.hpp"
#include "backup/format/lease.hpp"
#include "backup/format/reclaim_watermark.hpp"
#include "file_errors/backup_errors.hpp"
#include "python_json.hpp"

namespace quillstow {
namespace {

using namespace std::string_literals;

// Checks that three small JSON records survive a write and a read, and that damaged text is
// refused with a fixed message. Written text is compared with a literal and with what Python's
// json prints for it, so a mistake shared by writer and reader still shows up. The marker has
// three readers that part ways here on blank ids, so its tests send the same bytes through each
// one. Marker and watermark refusals are checked as typed errors, lease refusals as plain text.
TEST(DestinationMarker, WrittenBytesAndReadingBack) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string bytes = DestinationMarker::write(id);
  EXPECT_EQ(bytes, "{\n  \"format_version\": 1,\n  \"destination_id\": \"" + id + "\"\n}");
  // The second id has outer blanks, a two-byte letter, quotes and a backslash, which tests
  // escaping and that nothing is trimmed. The s suffix is needed because both items of the braced
  // list must have the same type.
  for (const std::string& any : {id, "  spaced \xC3\xA9 id \"quoted\" \\ "s}) {
    const std::string b = DestinationMarker::write(any);
    EXPECT_EQ(test::python_reprint(b, true), b);
    for (auto read : {&DestinationMarker::read, &DestinationMarker::read_strict,
                      &DestinationMarker::read_allowing_blank}) {
      auto m = read(b);
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->destination_id, any);  // kept with its blanks
      EXPECT_EQ(m->format_version, 1u);
    }
  }
  // Version 0, extra members, any member order and a final line break read normally.
  auto m = DestinationMarker::read(R"({"x":[1,{"y":2}],"destination_id":"d","format_version":0})"
                                   "\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (DestinationMarker{0, "d"}));
}

TEST(DestinationMarker, RefusedInputs) {
  const std::string prefix = "backup destination marker is unreadable: ";
  // In strict and blank_ok, "=" stands for the same outcome as read, which keeps rows short where
  // the readers agree.
  struct Case {
    std::string bytes;
    std::string read, strict, blank_ok;  // messages; "ok" when accepted
  };
  // Column 58 is the colon after the repeated name: 20 characters up to the first comma, 21 for
  // the first id member, 16 for the second quoted name, then the colon.
  const std::string dup = R"({"format_version":1,"destination_id":"a","destination_id":"b"})";
  const Case cases[] = {
      {R"({"format_version":2,"destination_id":"d"})",
       prefix + "marker format_version 2 is newer than this build supports (1)", "=", "="},
      {R"({"format_version":1,"destination_id":"  \u3000 "})",
       prefix + "the marker carries no destination id", prefix + "the marker carries an empty destination id",
       "ok"},
      {R"({"format_version":1,"destination_id":""})", prefix + "the marker carries no destination id",
       prefix + "the marker carries an empty destination id", "ok"},
      {dup, prefix + "duplicate field `destination_id` at line 1 column 58", "=", "="},
      {R"({"format_version":1})", prefix + "missing field `destination_id` at line 1 column 20", "=", "="},
      {R"({"format_version":"1","destination_id":"d"})",
       prefix + "invalid type: string \"1\", expected u32 at line 1 column 22", "=", "="},
      {R"({"format_version":1,"destination_id":"d"} {})", prefix + "trailing characters at line 1 column 43",
       "=", "="},
      {R"({"format_version":1,"destination_id":"a\nb"})",
       prefix + "the marker's destination id contains control characters", "=", "="},
      {R"({"format_version":1,"destination_id":"a\u0000"})",
       prefix + "the marker's destination id contains control characters", "=", "="},
      {R"({"format_version":1,"destination_id":"\u007f"})",
       prefix + "the marker's destination id contains control characters", "=", "="},
      {R"({"format_version":1,"destination_id":"x\u009by"})",
       prefix + "the marker's destination id contains control characters", "=", "="},
      {R"({"format_version":1,"destination_id":"x\u00a0y\u0080"})",
       prefix + "the marker's destination id contains control characters", "=", "="},
      {R"({"format_version":1,"destination_id":"x\u00a0y\u00c2"})", "ok", "ok", "ok"},
  };
  for (const Case& c : cases) {
    // The order here must match the reader list in the loop below, since i picks the expected text
    // by position.
    const std::string expected[] = {c.read, c.strict == "=" ? c.read : c.strict,
                                    c.blank_ok == "=" ? c.read : c.blank_ok};
    int i = 0;
    for (auto read : {&DestinationMarker::read, &DestinationMarker::read_strict,
                      &DestinationMarker::read_allowing_blank}) {
      auto m = read(c.bytes);
      const std::string got = m ? "ok" : m.error().message();
      EXPECT_EQ(got, expected[i]) << c.bytes << " reader " << i;
      if (!m) {
        EXPECT_TRUE(m.error().is<fse::DestinationMarkerMalformed>());
      }
      ++i;
    }
  }
}

TEST(ReclaimWatermark, WrittenBytesAndReadingBack) {
  // highest_reserved is 2^64-1, the largest value the field can hold. A reader that went through a
  // double would round it to 2^64, and the comparisons below would fail.
  const ReclaimWatermark w{1, 18446744073709551615ull, 2, 0};
  const std::string bytes = ReclaimWatermark::serialize(w);
  EXPECT_EQ(bytes,
            "{\n  \"format_version\": 1,\n  \"highest_reserved\": 18446744073709551615,\n"
            "  \"highest_committed\": 2,\n  \"live_committed\": 0\n}");
  EXPECT_EQ(test::python_reprint(bytes, true), bytes);
  EXPECT_EQ(ReclaimWatermark::deserialize(bytes), w);
  EXPECT_EQ(ReclaimWatermark::read(bytes).value(), w);
  // Without live_committed: 0.
  EXPECT_EQ(
      ReclaimWatermark::deserialize(R"({"highest_committed":4,"format_version":0,"highest_reserved":5})"),
      (ReclaimWatermark{0, 5, 4, 0}));
}

TEST(ReclaimWatermark, RefusedInputs) {
  const std::string prefix = "the backup reclaim watermark cannot be read: ";
  struct Case {
    std::string bytes;
    std::string message;
  };
  // The first row lacks live_committed too, but the message names highest_committed, because the
  // former may be absent. The duplicate row repeats an equal value, so repetition alone is enough
  // for refusal. The -5 ends at column 41 and is reported at 42.
  const Case cases[] = {
      {R"({"format_version":1,"highest_reserved":5})",
       prefix + "missing field `highest_committed` at line 1 column 41"},
      {R"({"format_version":2,"highest_reserved":5,"highest_committed":4})",
       prefix + "format_version 2 is newer than this build supports (1)"},
      {R"({"format_version":1,"highest_reserved":-5,"highest_committed":4})",
       prefix + "invalid value: integer `-5`, expected u64 at line 1 column 42"},
      {R"({"format_version":1,"highest_reserved":5,"highest_committed":4,"highest_committed":4})",
       prefix + "duplicate field `highest_committed` at line 1 column 83"},
      {R"({"format_version":1,"highest_reserved":5,"highest_committed":4}x)",
       prefix + "trailing characters at line 1 column 64"},
  };
  for (const Case& c : cases) {
    auto w = ReclaimWatermark::read(c.bytes);
    // Has to end the test on an accepted input, because the lines below read the error, which a
    // successful result does not hold.
    ASSERT_FALSE(w) << c.bytes;
    EXPECT_TRUE(w.error().is<fse::BackupReclaimWatermarkInvalid>());
    EXPECT_EQ(w.error().message(), c.message) << c.bytes;
  }
}

TEST(Lease, CompactBytesAndReadingBack) {
  const Lease lease{{"backup-123-456 \"x\" \xC3\xA9", 0}};
  const std::string bytes = Lease::serialize(lease);
  // The literal is split because a raw string would keep \xC3\xA9 as eight plain characters
  // instead of two bytes.
  EXPECT_EQ(bytes, R"({"run_id":"backup-123-456 \"x\" )"
                   "\xC3\xA9"
                   R"(","acquired_at":0})");
  EXPECT_EQ(test::python_reprint(bytes, false), bytes);
  auto back = Lease::deserialize(bytes);
  ASSERT_TRUE(back);
  // The cast selects the comparison of the base type records::Lease, whose members the nested
  // braces above fill.
  EXPECT_EQ(static_cast<const records::Lease&>(*back), lease);
  EXPECT_EQ(Lease::deserialize(R"({"acquired_at":1,"run_id":"r","other":[]})")->acquired_at, 1u);
  // The text comes without a prefix, unlike the messages of the marker and the watermark. Column
  // 14 is the closing brace, where the missing member becomes certain.
  EXPECT_EQ(Lease::deserialize(R"({"run_id":"r"})").error(),
            "missing field `acquired_at` at line 1 column 14");
  EXPECT_EQ(Lease::deserialize(R"({"run_id":"r","acquired_at":1} 1)").error(),
            "trailing characters at line 1 column 32");
}

}  // namespace
}  // namespace quillstow
