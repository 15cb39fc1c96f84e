// The manifest as a stream: the writer gives exactly the bytes of the whole-text writer in pieces
// of any size, the reader fed in pieces of any size answers what it answers on the whole text
// (record, or refusal with its place in the text), the generation id rides along as a member
// other readers skip, and an entry's bytes are what the plan adds up.
#include <gtest/gtest.h>

#include <string>

#include "backup/format/manifest.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "python_json.hpp"

namespace quillstow {
namespace {

const std::string kDigestA(64, 'a'), kDigestB(64, 'b');

BackupManifest sample(std::size_t files) {
  BackupManifest m;
  m.notebook_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  m.notebook_title = "Notes \"]}\" [";
  m.created_at = 1'700'000'000;
  m.source = {18, "0.9.3"};
  m.snapshot = {"notebook.db", 4096, kDigestA};
  for (std::size_t i = files; i > 0; --i)
    m.entries.push_back(
        {"blobs/sha256/aa/aa/" + std::to_string(i) + ".bin", i * 7, i % 2 ? kDigestA : kDigestB});
  m.entries.push_back({"attachments/a \"quoted\" ]} name.md", 0, kDigestB});
  m.freshness.expected_row_counts = {{"nodes", 3}, {"canvas_instances", 0}};
  m.encryption = *json::parse(R"({"declaration_version":1,"entries":[{"path":"x"}]})");
  m.ordinal = 4;
  m.generation_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c";
  return m;
}

std::string drain(ManifestWriter& w, std::size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    auto n = w.read(MutableByteSpan(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

// The reader's answer when the text arrives `piece` bytes at a time.
std::expected<BackupManifest, FileServiceError> read_in_pieces(std::string_view text, std::size_t piece) {
  ManifestReader r;
  for (std::size_t at = 0; at < text.size() && !r.refused(); at += piece)
    (void)r.write(as_bytes(text.substr(at, piece)));
  return r.finish();
}

std::string outcome(const std::expected<BackupManifest, FileServiceError>& r) {
  return r ? "ok " + std::to_string(r->entries.size()) : r.error().message();
}

TEST(ManifestStream, WriterGivesTheWholeTextInAnyPieces) {
  for (std::size_t files : {0u, 1u, 300u}) {
    const BackupManifest m = sample(files);
    const std::string whole = *BackupManifest::write(m);
    // An independent judge of the bytes: Python's json prints them again unchanged.
    EXPECT_EQ(test::python_reprint(whole, true), whole);
    for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
      ManifestWriter w(m);
      EXPECT_EQ(w.size(), whole.size());
      EXPECT_EQ(drain(w, piece), whole) << files << " files in pieces of " << piece;
    }
  }
  // Empty list and the generation id's place: after the ordinal, the last member.
  const std::string empty = *BackupManifest::write(sample(0));
  EXPECT_TRUE(
      empty.ends_with("\"ordinal\": 4,\n  \"generation_id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c\"\n}"))
      << empty;
}

TEST(ManifestStream, ReaderInPiecesAnswersAsOnTheWholeText) {
  const std::string big = *BackupManifest::write(sample(300));
  const std::string compact =
      R"({"format_version":1,"notebook_id":"n","created_at":5,"source":{"schema_version":18,"app_version":"v"},"snapshot":{"path":"notebook.db","size":1,"sha256":"s"},"entries":[{"path":"a","size":3,"sha256":"u"},{"path":"b","size":4,"sha256":"v","x":[[{}]]}],"freshness":{"expected_row_counts":{},"max_updated_at":0}})";
  auto edit = [](std::string t, std::string_view from, std::string_view to) {
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::string texts[] = {
      big,
      compact,
      compact + " \n\t",
      // The array form, and entries that are no array (left to the whole-record reader).
      R"([1,"n",null,5,[18,"v"],["notebook.db",1,"s"],[{"path":"a","size":1,"sha256":"x"}],[{"nodes":1},0],"enc",3])",
      edit(compact, R"("entries":[)", R"("entries":null,"y":[)"),
      // Refusals inside the entries, before them, after them, and at the end of the text.
      edit(compact, R"("size":3)", R"("size":-3)"),
      edit(compact, R"("size":4)", R"("size":4.5)"),
      edit(compact, R"("sha256":"u"})", R"("sha256":"u"} {)"),
      edit(compact, R"("sha256":"u"},)", R"("sha256":"u"},])"),
      edit(compact, R"(,{"path":"b")", R"(,5,{"path":"b")"),
      edit(compact, R"({"path":"a","size":3,"sha256":"u"})", R"({"path":"a","size":3})"),
      edit(edit(compact, R"("created_at":5)", R"("created_at":"5")"), R"("size":3)", R"("size":-3)"),
      edit(compact, R"("max_updated_at":0)", R"("max_updated_at":"0")"),
      edit(compact, R"("freshness")", R"("entries":[],"freshness")"),
      edit(big, "\"size\": 7,", "\"size\": 7,\n      \"size\": 8,"),
      edit(big, "\"ordinal\": 4", "\"ordinal\": -4"),
      compact + " {}",
      big + "\n]",
      big.substr(0, big.size() / 2),
      big.substr(0, big.find("\"path\"")),
      big.substr(0, big.find("},") + 2),
      compact.substr(0, compact.find("[{") + 1),
      std::string("{\"entries\":[") + std::string(200, '[') + "{}" + std::string(200, ']') + "]}",
      "",
      "[]",
  };
  for (const std::string& text : texts) {
    // The judge: one pass of the JSON reader over the whole text.
    const std::string whole = outcome(BackupManifest::read_whole_text(text));
    EXPECT_EQ(outcome(BackupManifest::read(text)), whole) << text;
    for (std::size_t piece : {1u, 5u, 64u, 65536u})
      EXPECT_EQ(outcome(read_in_pieces(text, piece)), whole) << "pieces of " << piece << " in\n" << text;
  }
}

TEST(ManifestStream, ReaderStopsAtItsLimitAndHashesWhatItTook) {
  const std::string text = *BackupManifest::write(sample(50));
  ManifestReader small(text.size() - 1);
  EXPECT_FALSE(small.write(as_bytes(text)));
  EXPECT_TRUE(small.over());
  EXPECT_EQ(small.seen(), text.size());

  ManifestReader exact(text.size());
  ASSERT_TRUE(exact.write(as_bytes(text)));
  EXPECT_EQ(exact.sha256_hex(), sha256_hex(text));
  auto m = exact.finish();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->entries.size(), 51u);

  // A reader that knows the text is unreadable takes no more of it.
  ManifestReader bad;
  EXPECT_FALSE(bad.write(as_bytes(std::string_view(R"({"entries":[{"path":1}, )"))));
  EXPECT_TRUE(bad.refused());
  EXPECT_FALSE(bad.write(as_bytes(std::string_view("]}"))));
}

TEST(ManifestStream, GenerationIdIsAnExtraMemberOthersSkip) {
  BackupManifest m = sample(2);
  auto back = BackupManifest::read(*BackupManifest::write(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->generation_id, m.generation_id);
  // Without one, the bytes are those of a manifest that never had the member.
  m.generation_id.reset();
  const std::string without = *BackupManifest::write(m);
  EXPECT_EQ(without.find("generation_id"), std::string::npos);
  EXPECT_TRUE(without.ends_with("\"ordinal\": 4\n}"));
  // A value of another kind is no id, and no reason to refuse the manifest.
  std::string odd = without;
  odd.insert(odd.size() - 2, ",\n  \"generation_id\": [1]");
  auto read = BackupManifest::read(odd);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->generation_id);
}

TEST(ManifestStream, EntryBytesAreTheTextsShare) {
  const BackupManifest one = sample(0);
  BackupManifest two = one;
  two.entries.push_back({"blobs/sha256/ab/cd/" + std::string(60, 'e') + "abcd.bin", 42, kDigestA});
  // The second entry's share of the text, separator included.
  EXPECT_EQ(BackupManifest::write(two)->size() - BackupManifest::write(one)->size(),
            ManifestWriter::entry_bytes(two.entries.back().path, 42, kDigestA));
  EXPECT_EQ(ManifestWriter::entry_bytes("blobs/sha256/ab/cd/" + std::string(64, 'e') + ".bin", 42, kDigestA),
            219u);
}

}  // namespace
}  // namespace quillstow
