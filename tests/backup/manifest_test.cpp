// The generation manifest: our bytes judged by Python's json, read back equal with entries
// sorted, and one table of refused inputs with their exact variants and reasons.
#include "backup/format/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "python_json.hpp"

namespace quillstow {
namespace {

// Each letter makes a different filler digest, so a digest that ended up on the wrong entry would
// show when whole records are compared.
const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c');

BackupManifest sample() {
  BackupManifest m;
  m.notebook_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // The title mixes two-byte and three-byte UTF-8 characters with quotes, newline, tab, the
  // control byte 0x01 and 0x7F, so that escaping is compared with Python's byte for byte.
  m.notebook_title = "Caf\xC3\xA9 \"notes\"\n\t\x01 \xE6\x97\xA5\x7F";
  // A negative time keeps the signed range of this member covered.
  m.created_at = -12;
  m.source = {18, "0.9.3"};
  m.snapshot = {"notebook.db", 4096, kA};
  // The entries are out of order on purpose, and the second size is 2^64 - 1, the largest u64,
  // which a reader going through a signed or floating type would not give back exactly.
  m.entries = {{"format.json", 120, kB},
               {"blobs/sha256/ab/cd/x.bin", 18446744073709551615ull, kC},
               {".settings/settings.json", 0, kA},
               {"attachments/md/form-answers-1.md", 7, kB}};
  m.freshness.expected_row_counts = {{"nodes", 3}, {"canvas_instances", 0}};
  m.freshness.max_updated_at = 1'700'000'000;
  m.encryption =
      *json::parse(R"({"declaration_version":1,"nested":{"list":[1,"two",null,true,{}]},"empty":[]})");
  m.ordinal = 7;
  return m;
}

TEST(Manifest, PythonReprintsOurBytesUnchanged) {
  // The default record covers what the sample cannot: null optional members and an empty entry
  // list.
  for (BackupManifest m : {sample(), BackupManifest{}}) {
    auto bytes = BackupManifest::write(m);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(test::python_reprint(*bytes, true), *bytes);
    EXPECT_NE(bytes->back(), '\n');
  }
  const std::string empty = *BackupManifest::write(BackupManifest{});
  EXPECT_NE(empty.find("\"entries\": [],"), std::string::npos) << empty;
  EXPECT_NE(empty.find("\"notebook_title\": null,"), std::string::npos) << empty;
  EXPECT_NE(empty.find("\"encryption\": null,"), std::string::npos) << empty;
  EXPECT_TRUE(empty.ends_with("\"ordinal\": null\n}"));
}

TEST(Manifest, ReadsBackEqualWithEntriesSortedBytewise) {
  const BackupManifest m = sample();
  auto back = BackupManifest::read(*BackupManifest::write(m));
  ASSERT_TRUE(back) << back.error().message();
  BackupManifest expected = m;
  // The sort is the writer's work, since the reader keeps the document's order (see
  // ToleratedShapes). The indexes 2, 3, 1, 0 therefore spell out the order expected in the written
  // text.
  expected.entries = {m.entries[2], m.entries[3], m.entries[1], m.entries[0]};  // ".s" < "at" < "bl" < "fo"
  EXPECT_EQ(*back, expected);
  // Written as version 1 whatever the record says.
  BackupManifest v0 = m;
  v0.format_version = 0;
  // The reader hands back a 0 it finds in the text, so the 1 seen here can only come from the
  // writer.
  EXPECT_EQ(BackupManifest::read(*BackupManifest::write(v0))->format_version, 1u);
}

TEST(Manifest, ToleratedShapes) {
  const std::string base = *BackupManifest::write(sample());
  // Optional members left out, unknown members at every level, white space after the object.
  std::string text = R"({"format_version":0,"notebook_id":"n","created_at":5,"extra":[1,{"a":2}],
    "source":{"schema_version":18,"app_version":"0.9.3","x":1},
    "snapshot":{"path":"notebook.db","size":1,"sha256":"s","y":null},
    "entries":[{"path":"b","size":2,"sha256":"t","z":{}},{"path":"a","size":3,"sha256":"u"}],
    "freshness":{"expected_row_counts":{"nodes":1},"max_updated_at":0,"w":"x"}} )"
                     "\n\t\r ";
  // Leaving out notebook_title, encryption and ordinal must read as empty, not as a missing-field
  // refusal. Only white space may follow the object: RefusedInputs shows a second value there
  // being refused.
  auto m = BackupManifest::read(text);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->format_version, 0u);
  EXPECT_FALSE(m->notebook_title);
  EXPECT_FALSE(m->encryption);
  EXPECT_FALSE(m->ordinal);
  ASSERT_EQ(m->entries.size(), 2u);
  EXPECT_EQ(m->entries[0].path, "b");  // the document's order on reading
  // The ten values as an array.
  auto arr =
      BackupManifest::read(R"([1,"n",null,5,[18,"v"],["notebook.db",1,"s"],[],[{"nodes":1},0],"enc",3])");
  // Position alone names the members here, also inside source, snapshot and freshness, so the null
  // in third place stands for the absent title and the last two values are encryption and ordinal.
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->encryption, json::Value("enc"));
  EXPECT_EQ(arr->ordinal, 3u);
  // Any encryption value survives a read and a write in value and position.
  for (const char* enc : {R"("text")", "12", R"({"declaration_version":2,"k":[1.5]})"}) {
    BackupManifest s = sample();
    s.encryption = *json::parse(enc);
    auto again = BackupManifest::read(*BackupManifest::write(s));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->encryption, s.encryption);
    // If the encryption member were missing, find would return npos, the largest size_t, and this
    // comparison would fail as well.
    EXPECT_LT(BackupManifest::write(*again)->find("\"encryption\""),
              BackupManifest::write(*again)->find("\"ordinal\""));
  }
}

TEST(Manifest, RefusedInputs) {
  const std::string ok =
      R"({"format_version":1,"notebook_id":"n","created_at":5,"source":{"schema_version":18,"app_version":"v"},"snapshot":{"path":"notebook.db","size":1,"sha256":"s"},"entries":[{"path":"a","size":3,"sha256":"u"}],"freshness":{"expected_row_counts":{},"max_updated_at":0}})";
  // The unedited text has to be accepted first, otherwise a refusal below would prove nothing
  // about its edit.
  ASSERT_TRUE(BackupManifest::read(ok));
  // Works on a fresh copy of the text and replaces the first match only. The snapshot's size is 1
  // and the entry's is 3, so a search for "size":3 reaches the entry.
  auto edit = [&](std::string_view from, std::string_view to) {
    std::string t = ok;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  // Prefix of the refusals for text that could not be read as a manifest. The newer-format case
  // and the bad keys carry messages of their own without it.
  const std::string gate =
      "backup could not be verified after writing (manifest): the backup manifest could not be read: ";
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1. The accepted text is 263 bytes long, so after the added blank at 264 the
  // stray brace stands at 265. Bad numbers are expected one column past their last character: -3
  // fills columns 189 and 190 and is reported at 191. Without its 47 bytes of entries the text
  // ends at 216, where the missing field is reported.
  const Case cases[] = {
      {edit(R"("created_at":5)", R"("created_at":5,"created_at":6)"),
       gate + "duplicate field `created_at` at line 1 column 66"},
      {edit(R"("entries":[{"path":"a","size":3,"sha256":"u"}],)", ""),
       gate + "missing field `entries` at line 1 column 216"},
      {ok + " {}", gate + "trailing characters at line 1 column 265"},
      {edit(R"("size":3)", R"("size":-3)"),
       gate + "invalid value: integer `-3`, expected u64 at line 1 column 191"},
      {edit(R"("size":3)", R"("size":3.5)"),
       gate + "invalid type: floating point `3.5`, expected u64 at line 1 column 192"},
      {edit(R"("created_at":5)", R"("created_at":9223372036854775808)"),
       gate + "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 71"},
      {edit(R"("format_version":1)", R"("format_version":-1)"),
       gate + "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {edit(R"("format_version":1)", R"("format_version":2)"),
       "backup manifest format 2 is newer than this build supports (1)"},
      {edit(R"("path":"a")", R"("path":"attachments/../x")"),
       "invalid backup object key: key has a parent-directory segment"},
      {edit(R"("path":"notebook.db")", R"("path":"/notebook.db")"),
       "invalid backup object key: key is absolute"},
      {edit(R"("path":"a")", R"("path":"")"), "invalid backup object key: key is empty"},
      {"", gate + "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = BackupManifest::read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  // A newer manifest whose shape no longer parses is unreadable, not newer.
  auto newer = BackupManifest::read(edit(R"("format_version":1)", R"("format_version":2)").substr(0, 40));
  // The cut at 40 bytes falls just inside the name created_at, well after the version 2. The
  // result must still be the gate failure, so the version may be judged only once the whole text
  // has parsed.
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().is<fse::BackupGateFailed>());
}

}  // namespace
}  // namespace quillstow
