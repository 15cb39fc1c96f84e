/*
 * Checks the sidecar built on top of the tar.gz container: a manifest.json that describes
 * nodes.jsonl, and one JSON line per node. The first tests pin the exact text that
 * write_node_lines and write_archive produce and compare it with what sha256sum, jq and tar
 * report. The Repacked fixture then unpacks a good sidecar, lets a test edit the files through the
 * shell, packs them with GNU tar and passes the bytes to read_archive. Since nodes.jsonl is
 * checked against the manifest's size and digest, a test that edits rows to reach the row parser
 * has to empty the manifest's entries first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "notebook/node_archive.hpp"
#include "test_support.hpp"

namespace quillstow::node_archive {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;
using test::TempDir;

// Fills in the fields the tests don't vary. The two timestamps differ by one so that swapping them
// would show.
ArchivedNode row(std::string id, std::string kind, std::optional<std::string> parent, std::string name) {
  return ArchivedNode{std::move(id), std::move(kind), std::move(parent), std::move(name), "80",
                      false,         false,           1700000000,        1700000001};
}

// Listed in descending id order, so output in this order would fail the sorting checks. The names
// cover quotes, a line feed and a non-ASCII letter, and the group covers a missing parent.
const std::vector<ArchivedNode> kTree = {
    row("0190-c", "page", "0190-b", "Notes \"draft\"\n"),
    row("0190-b", "group", std::nullopt, "Group"),
    row("0190-a", "page", "0190-b", "caf\xC3\xA9"),
};

std::expected<std::vector<ArchivedNode>, FileServiceError> read_sidecar_bytes(std::string_view bytes) {
  MemorySource src(bytes);
  return read_archive(src);
}

// Errors other than ArchiveCorrupt give their full message, so a comparison with a reason fails
// with useful text.
std::string reason_of(const std::expected<std::vector<ArchivedNode>, FileServiceError>& r) {
  if (r) return "<read ok>";
  if (auto* c = r.error().get_if<fse::ArchiveCorrupt>()) return c->reason;
  return r.error().message();
}

TEST(SidecarFormat, NodeLinesAreSortedCompactAndEscaped) {
  auto lines = write_node_lines(kTree);
  ASSERT_TRUE(lines);
  // Lines are ordered by id and keys have a fixed order. The line feed in a name is escaped, which
  // keeps a row on one line, while the accented letter stays as raw UTF-8 and a missing parent is
  // written as null.
  EXPECT_EQ(
      *lines,
      "{\"id\":\"0190-a\",\"kind\":\"page\",\"parent_id\":\"0190-b\",\"name\":\"caf\xC3\xA9\",\"position\":"
      "\"80\","
      "\"is_archived\":false,\"is_template\":false,\"created_at\":1700000000,\"updated_at\":1700000001}\n"
      "{\"id\":\"0190-b\",\"kind\":\"group\",\"parent_id\":null,\"name\":\"Group\",\"position\":\"80\","
      "\"is_archived\":false,\"is_template\":false,\"created_at\":1700000000,\"updated_at\":1700000001}\n"
      "{\"id\":\"0190-c\",\"kind\":\"page\",\"parent_id\":\"0190-b\",\"name\":\"Notes \\\"draft\\\"\\n\","
      "\"position\":\"80\",\"is_archived\":false,\"is_template\":false,\"created_at\":1700000000,"
      "\"updated_at\":1700000001}\n");
}

TEST(SidecarFormat, OnePageGivesFourBlocksAndAManifestThatDescribesTheRows) {
  const std::vector<ArchivedNode> one = {row("p1", "page", "g1", "Page")};
  auto gz = write_archive(one, "p1");
  ASSERT_TRUE(gz);
  const std::string tar = run("gzip -dc", *gz).out;
  // Manifest header, manifest, rows header and rows take one block apiece, followed by 1024 zero
  // bytes. The rows' data therefore starts at 3 * 512 = 1536.
  ASSERT_EQ(tar.size(), 4u * 512 + 1024);
  const std::string lines = *write_node_lines(one);
  EXPECT_EQ(tar.substr(1536, lines.size()), lines);
  EXPECT_EQ(
      tar.substr(512, tar.find('\0', 512) - 512),
      "{\"format_version\":1,\"app\":\"quillstow\",\"checksum_algorithm\":\"sha256\",\"root_node_id\":\"p1\","
      "\"entries\":[{\"path\":\"nodes.jsonl\",\"size\":" +
          std::to_string(lines.size()) + ",\"sha256\":\"" + sha256_hex(lines) + "\"}]}");
}

TEST(SidecarFormat, OutsideToolsAgreeWithTheFile) {
  TempDir dir;
  auto gz = write_archive(kTree, "0190-b");
  ASSERT_TRUE(gz);
  const auto file = dir / "0190-b.tar.gz";
  test::write_file(file, *gz);
  const std::string q = shell_quote(file.string());

  EXPECT_EQ(run("gzip -t " + q).exit_code, 0);
  EXPECT_EQ(run("xxd -l 10 -p " + q).out, "1f8b08000000000000ff\n");
  // awk leaves out column 3, the size, because it changes with the length of the manifest and the
  // rows.
  const auto listing = run("TZ=UTC tar --numeric-owner -tvzf " + q + " | awk '{print $1, $2, $4, $5, $6}'");
  EXPECT_EQ(listing.out,
            "-rw-r--r-- 0/0 1970-01-01 00:00 manifest.json\n"
            "-rw-r--r-- 0/0 1970-01-01 00:00 nodes.jsonl\n");
  const std::string digest = run("tar -xzOf " + q + " nodes.jsonl | sha256sum | cut -c1-64").out;
  const std::string listed = run("tar -xzOf " + q + " manifest.json | jq -r '.entries[0].sha256'").out;
  // 64 hex digits and a line feed. Without this check two empty outputs, from two failed commands,
  // would compare as equal.
  EXPECT_EQ(digest.size(), 65u);
  EXPECT_EQ(digest, listed);
  EXPECT_EQ(run("tar -xzOf " + q + " nodes.jsonl | wc -c").out,
            run("tar -xzOf " + q + " manifest.json | jq '.entries[0].size'").out);
  EXPECT_EQ(run("tar -xzOf " + q +
                " manifest.json | jq -c '[.format_version, .app, .checksum_algorithm, .root_node_id]'")
                .out,
            "[1,\"quillstow\",\"sha256\",\"0190-b\"]\n");

  // Byte-reproducible, whatever order the rows come in.
  std::vector<ArchivedNode> shuffled = {kTree[2], kTree[0], kTree[1]};
  EXPECT_EQ(*write_archive(shuffled, "0190-b"), *gz);
}

TEST(SidecarFormat, ReadsBackTheRowsInLineOrder) {
  auto r = read_sidecar_bytes(*write_archive(kTree, "0190-b"));
  ASSERT_TRUE(r) << r.error().message();
  // kTree runs c, b, a by id, so the sorted file reads back as elements 2, 1, 0.
  EXPECT_EQ(*r, (std::vector<ArchivedNode>{kTree[2], kTree[1], kTree[0]}));
}

// Unpacks one of our sidecars into a folder where a test changes it, then packs it again with
// GNU tar, as a copy passed through another machine could be.
class Repacked : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "in");
    test::write_file(dir_ / "orig.tar.gz", *write_archive(kTree, "0190-b"));
    ASSERT_EQ(run("tar -xzf " + q(dir_ / "orig.tar.gz") + " -C " + q(dir_ / "in")).exit_code, 0);
  }
  static std::string q(const fs::path& p) { return shell_quote(p.string()); }
  fs::path in(std::string_view name) const { return dir_ / "in" / name; }
  // Returns void so that ASSERT_EQ can be used. A failure leaves only this function; the calling
  // test carries on.
  void sh(const std::string& cmd) {
    auto r = run("cd " + q(dir_ / "in") + " && " + cmd + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
  }
  std::string pack(const std::string& args) {
    const auto out = dir_ / "out.tar.gz";
    // Removes the previous archive first, so a failed tar cannot leave an old one to be read as
    // the new result.
    fs::remove(out);
    sh("tar -czf " + q(out) + " " + args);
    return test::read_file(out);
  }
  // Rewrites the manifest through jq.
  void edit_manifest(const std::string& filter) {
    // Goes through a temporary file because the shell would empty manifest.json before jq could
    // read it. -c and -j keep the result compact and without a final line feed, and the column
    // numbers expected below rely on that.
    sh("jq -cj " + shell_quote(filter) + " manifest.json > m.tmp && mv m.tmp manifest.json");
  }
  TempDir dir_;
};

TEST_F(Repacked, GnuAndPaxArchivesAreRead) {
  const std::vector<ArchivedNode> expected = {kTree[2], kTree[1], kTree[0]};
  // 231 characters, so both formats need an extra record for the name. The entry is not in the
  // manifest and sits before nodes.jsonl: it must be passed over without disturbing the rows.
  const std::string deep = std::string(120, 'd') + "/" + std::string(110, 'e');
  fs::create_directories(in(deep).parent_path());
  test::write_file(in(deep), "an unlisted entry with a long name");
  for (const char* format : {"--format=gnu", "--format=pax"}) {
    SCOPED_TRACE(format);
    auto r = read_sidecar_bytes(pack(std::string(format) + " manifest.json " + deep + " nodes.jsonl"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, expected);
  }
}

TEST_F(Repacked, HostileAndDamagedArchivesAreRefused) {
  // The copy "x" lies outside "in", so it is reached as ../x or by its absolute path.
  sh("mkdir d && ln -s nodes.jsonl link && cp nodes.jsonl ../x");
  struct Case {
    std::string what;
    std::string prepare;  // shell, run in the folder before packing
    std::string args;
    std::string reason;
  };
  const std::string abs = (dir_ / "x").string();
  // The two sed cases separate the checks: Grouq keeps the length and fails on the digest, while
  // Groups is one byte longer and is reported as a size mismatch.
  const Case cases[] = {
      {"parent path", "", "-P manifest.json nodes.jsonl ../x", "unsafe_entry_path"},
      {"absolute path", "", "-P manifest.json nodes.jsonl " + shell_quote(abs), "unsafe_entry_path"},
      {"directory", "", "manifest.json nodes.jsonl d", "unsafe_entry_type"},
      {"symbolic link", "", "manifest.json nodes.jsonl link", "unsafe_entry_type"},
      {"changed byte", "sed -i '2s/Group/Grouq/' nodes.jsonl", "manifest.json nodes.jsonl",
       "sha256_mismatch:nodes.jsonl"},
      {"added byte", "sed -i '2s/Group/Groups/' nodes.jsonl", "manifest.json nodes.jsonl",
       "size_mismatch:nodes.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.prepare.empty()) {
      // Sets the good rows aside so that an edit does not carry over into the next case. The copy
      // stays out of the archive because pack takes just the named members.
      sh("cp nodes.jsonl n.keep");
      sh(c.prepare);
    }
    EXPECT_EQ(reason_of(read_sidecar_bytes(pack(c.args))), c.reason);
    if (!c.prepare.empty()) sh("mv n.keep nodes.jsonl");
  }

  // A newer format has an error type of its own, holding both version numbers, so it is not
  // reported as a corrupt archive.
  edit_manifest(".format_version = 2");
  auto future = read_sidecar_bytes(pack("manifest.json nodes.jsonl"));
  ASSERT_FALSE(future);
  auto* too_new = future.error().get_if<fse::ArchiveFormatTooNew>();
  ASSERT_NE(too_new, nullptr) << future.error().message();
  EXPECT_EQ(too_new->observed, 2u);
  EXPECT_EQ(too_new->supported, 1u);
  EXPECT_EQ(future.error().message(), "archive format_version 2 is newer than supported 1");
}

TEST_F(Repacked, ManifestRulesFollowTheListedEntries) {
  struct Case {
    std::string what;
    std::string filter;  // jq over manifest.json; empty: unchanged
    std::string args;
    std::string reason;
  };
  // Rows are checked only if the manifest lists them, but nodes.jsonl must be present either way.
  // The algorithm name is not acted on: with "md5" the SHA-256 digest still has to match. Digests
  // are compared as exact text, so upper case fails, and "./manifest.json" does not count as
  // manifest.json. "[.format_version]" yields [1], three characters, hence column 3.
  const Case cases[] = {
      {"older format, other algorithm name, extra member",
       ".format_version = 0 | .checksum_algorithm = \"md5\" | .x = [1]", "manifest.json nodes.jsonl",
       "<read ok>"},
      {"array form", "[.format_version, .app, .checksum_algorithm, .root_node_id, .entries]",
       "manifest.json nodes.jsonl", "<read ok>"},
      {"nothing listed", ".entries = []", "manifest.json nodes.jsonl", "<read ok>"},
      {"listed file absent", ".entries += [{\"path\":\"blobs.bin\",\"size\":0,\"sha256\":\"\"}]",
       "manifest.json nodes.jsonl", "entry_missing:blobs.bin"},
      {"upper-case digest", ".entries[0].sha256 |= ascii_upcase", "manifest.json nodes.jsonl",
       "sha256_mismatch:nodes.jsonl"},
      {"rows absent", ".entries = []", "manifest.json", "nodes_missing"},
      {"manifest absent", "", "nodes.jsonl", "manifest_missing"},
      {"manifest under ./", "", "./manifest.json nodes.jsonl", "manifest_missing"},
      {"member missing", "del(.root_node_id)", "manifest.json nodes.jsonl",
       "manifest_parse: missing field `root_node_id` at line 1 column "},
      {"array too short", "[.format_version]", "manifest.json nodes.jsonl",
       "manifest_parse: invalid length 1, expected struct Manifest with 5 elements at line 1 column 3"},
      {"negative version", ".format_version = -1", "manifest.json nodes.jsonl",
       "manifest_parse: invalid value: integer `-1`, expected u32 at line 1 column "},
  };
  sh("cp manifest.json m.keep");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the untouched manifest again, since filters would otherwise pile up from case to
    // case.
    sh("cp m.keep manifest.json");
    if (!c.filter.empty()) edit_manifest(c.filter);
    const std::string reason = reason_of(read_sidecar_bytes(pack(c.args)));
    // Columns past a whole manifest or a number belong to the JSON reader's own tests.
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
  }
  // An empty file list makes a valid archive with no entries, which fails at the first thing
  // looked for, the manifest.
  EXPECT_EQ(reason_of(read_sidecar_bytes(pack("--files-from=/dev/null"))), "manifest_missing");
}

TEST_F(Repacked, NodeLinesAllowBlankLinesButNotBlankRows) {
  // Both rows keep their closing line feed, which is why cases that need the bare row cut off the
  // last character.
  const std::string a = run("sed -n 1p " + q(in("nodes.jsonl"))).out;
  const std::string b = run("sed -n 2p " + q(in("nodes.jsonl"))).out;
  struct Case {
    std::string what;
    std::string text;
    std::string reason;
  };
  // The number after @ is the line's index from zero, and empty lines count: two of them before
  // the bad row give @2. An empty line is skipped, but a line of three spaces is parsed as a row
  // and fails at column 3. Blanks around a real row are accepted. The short array is 12 characters
  // long, hence column 12.
  const Case cases[] = {
      {"blank lines and no final line feed", "\n" + a + "\n\n" + b.substr(0, b.size() - 1), "<read ok>"},
      {"carriage returns and blanks around a row", " \t" + a.substr(0, a.size() - 1) + "\r\n", "<read ok>"},
      {"a line of blanks", a + "   \n" + b, "nodes_parse@1: EOF while parsing a value at line 1 column 3"},
      {"text after the row", a + b.substr(0, b.size() - 1) + " {}\n",
       "nodes_parse@1: trailing characters at line 1 column "},
      {"id of the wrong kind", a + "{\"id\":1}\n",
       "nodes_parse@1: invalid type: integer `1`, expected a string at line 1 column "},
      {"row as a short array", "[\"x\",\"page\"]\n",
       "nodes_parse@0: invalid length 2, expected struct ArchivedNode with 9 elements at line 1 column 12"},
      {"timestamps as floats", "\n\n" + std::string("[\"x\",\"page\",null,\"n\",\"80\",false,false,1.5,2]"),
       "nodes_parse@2: invalid type: floating point `1.5`, expected i64 at line 1 column "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(in("nodes.jsonl"), c.text);
    // With nothing listed, the edited rows are not held against the old size and digest and get as
    // far as the row parser.
    edit_manifest(".entries = []");
    const std::string reason = reason_of(read_sidecar_bytes(pack("manifest.json nodes.jsonl")));
    EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason);
  }
}

}  // namespace
}  // namespace quillstow::node_archive
