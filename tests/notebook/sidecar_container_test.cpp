/*
 * Checks write_tar_gz and read_tar_gz from both sides. Written bytes are compared field by field
 * with a fixed header layout and handed to the command-line gzip, xxd and tar; the reader is fed
 * by the writer, by GNU tar and by streams damaged on purpose. Tests that damage a tar follow one
 * path: write, gunzip, change bytes, reseal the header if its checksum must still fit, gzip_cli,
 * read_tar_bytes. corrupt_reason turns the result into text, so a refusal is pinned to its exact
 * reason. Tests that pack real files share the GnuTar fixture and its scratch folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "notebook/archive_sidecar.hpp"
#include "test_support.hpp"

namespace quillstow::node_archive {
namespace {

using test::run;
using test::shell_quote;
using test::TempDir;

// Decodes with the command-line gzip, so the writer's output is judged by something other than our
// reader. EXPECT_EQ is needed here because a fatal ASSERT does not compile in a function that
// returns a value.
std::string gunzip(const std::string& gz) {
  auto r = run("gzip -dc", gz);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

// gzip through the command-line tool, as another machine's copy would be.
std::string gzip_cli(std::string_view raw) {
  auto r = run("gzip -c -n", raw);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

std::expected<std::vector<TarEntry>, FileServiceError> read_tar_bytes(std::string_view bytes,
                                                                      ReadLimits limits = {}) {
  MemorySource src(bytes);
  return read_tar_gz(src, limits);
}

// Rewrites the checksum of the header at `off` after a test changed one of its fields.
void reseal(std::string& tar, std::size_t off) {
  // The tar checksum is summed with its own eight bytes taken as spaces, so they must be blanked
  // before the loop. The result goes in as seven octal digits, and snprintf's closing NUL fills
  // the eighth byte.
  std::memcpy(tar.data() + off + 148, "        ", 8);
  unsigned sum = 0;
  for (std::size_t k = 0; k < 512; ++k) sum += static_cast<unsigned char>(tar[off + k]);
  std::snprintf(tar.data() + off + 148, 8, "%07o", sum);
}

// A successful read or another kind of error comes back in angle brackets, so it cannot equal a
// real reason and still shows up readably in a failed comparison.
std::string corrupt_reason(const std::expected<std::vector<TarEntry>, FileServiceError>& r) {
  if (r) return "<read ok>";
  if (auto* c = r.error().get_if<fse::ArchiveCorrupt>()) return c->reason;
  return "<" + std::string(r.error().name()) + ">";
}

// The data is 20 and 22 bytes long, so either entry fits in one 512-byte block. The offsets in the
// header test depend on that.
const std::vector<TarEntry> kTwo = {
    {"manifest.json", R"({"format_version":1})"},
    {"nodes.jsonl", "{\"id\":\"a\"}\n{\"id\":\"b\"}\n"},
};

TEST(SidecarContainer, GzipAndTarHeadersAreTheFixedBytes) {
  auto gz = write_tar_gz(kTwo);
  ASSERT_TRUE(gz) << gz.error().message();
  // ID1 ID2, deflate, no flags, time 0, extra flags 0 (level 6), OS 255.
  const unsigned char head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  // A gzip file has at least a 10-byte header and an 8-byte trailer.
  ASSERT_GE(gz->size(), 18u);
  EXPECT_EQ(std::memcmp(gz->data(), head, 10), 0);

  const std::string tar = gunzip(*gz);
  // Two small entries: header + one data block each, then the two zero blocks, nothing more.
  ASSERT_EQ(tar.size(), 6u * 512);
  EXPECT_EQ(tar.substr(4 * 512), std::string(1024, '\0'));

  for (std::size_t i = 0; i < kTwo.size(); ++i) {
    SCOPED_TRACE(kTwo[i].path);
    // An entry here takes 1024 bytes, header plus one data block, so entry 1 starts at offset 1024
    // and its data at 1536.
    const std::string h = tar.substr(i * 1024, 512);
    EXPECT_EQ(h.substr(0, 100), kTwo[i].path + std::string(100 - kTwo[i].path.size(), '\0'));
    // The length is passed explicitly because the field includes its closing NUL, which a string
    // built from the bare literal would drop.
    EXPECT_EQ(h.substr(100, 8), std::string("0000644\0", 8));
    EXPECT_EQ(h.substr(108, 8), std::string("0000000\0", 8));
    EXPECT_EQ(h.substr(116, 8), std::string("0000000\0", 8));
    char size[12];
    // Sizes are eleven octal digits and a NUL: 20 bytes become 00000000024 and 22 become
    // 00000000026.
    std::snprintf(size, sizeof size, "%011zo", kTwo[i].data.size());
    EXPECT_EQ(h.substr(124, 12), std::string(size, 11) + '\0');
    EXPECT_EQ(h.substr(136, 12), std::string("00000000000\0", 12));
    // Sums the header as reseal does, but counts the checksum field as spaces instead of
    // overwriting it, so the stored value can still be compared below.
    unsigned sum = 0;
    for (std::size_t k = 0; k < 512; ++k)
      sum += (k >= 148 && k < 156) ? ' ' : static_cast<unsigned char>(h[k]);
    char cks[9];
    std::snprintf(cks, sizeof cks, "%07o", sum);
    EXPECT_EQ(h.substr(148, 8), std::string(cks, 7) + '\0');
    EXPECT_EQ(h[156], '0');
    EXPECT_EQ(h.substr(157, 100), std::string(100, '\0'));
    // Magic and version are checked as one field, in the GNU spelling with two spaces rather than
    // the POSIX "ustar", NUL, "00".
    EXPECT_EQ(h.substr(257, 8), std::string("ustar  \0", 8));
    EXPECT_EQ(h.substr(265), std::string(512 - 265, '\0'));
    EXPECT_EQ(tar.substr(i * 1024 + 512, kTwo[i].data.size()), kTwo[i].data);
  }
}

TEST(SidecarContainer, OutsideToolsAcceptWhatWeWrite) {
  TempDir dir;
  std::vector<TarEntry> entries = kTwo;
  // 70000 is 136 blocks of 512 plus 368 bytes, so the last block needs 144 bytes of padding.
  entries[1].data.assign(70'000, 'x');  // several blocks, not a multiple of 512
  auto gz = write_tar_gz(entries);
  ASSERT_TRUE(gz);
  const auto file = dir / "s.tar.gz";
  test::write_file(file, *gz);
  const std::string q = shell_quote(file.string());

  EXPECT_EQ(run("gzip -t " + q).exit_code, 0);
  EXPECT_EQ(run("xxd -s 9 -l 1 -p " + q).out, "ff\n");
  // TZ=UTC and --numeric-owner keep the listing independent of the machine's time zone and user
  // names.
  auto listing = run("TZ=UTC tar --numeric-owner -tvzf " + q);
  ASSERT_EQ(listing.exit_code, 0);
  EXPECT_EQ(listing.out,
            "-rw-r--r-- 0/0              20 1970-01-01 00:00 manifest.json\n"
            "-rw-r--r-- 0/0           70000 1970-01-01 00:00 nodes.jsonl\n");
  EXPECT_EQ(run("tar -xzOf " + q + " nodes.jsonl").out, entries[1].data);
  // GNU tar's own reading of our headers: no warnings on standard error either.
  EXPECT_EQ(run("tar -tzf " + q + " 2>&1 >/dev/null").out, "");
}

TEST(SidecarContainer, SameEntriesGiveSameBytes) {
  auto a = write_tar_gz(kTwo);
  auto b = write_tar_gz(kTwo);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  std::vector<TarEntry> other = kTwo;
  // Swapping the last byte keeps the length, so the size fields stay the same and the difference
  // must come from the content.
  other[1].data.back() = '\r';
  EXPECT_NE(*write_tar_gz(other), *a);
}

TEST(SidecarContainer, SizesBeyondElevenOctalDigitsUseBase256) {
  // Build only the header through a giant declared size: the reader must refuse it from the
  // missing data, without reserving the declared size up front.
  std::string tar = gunzip(*write_tar_gz(std::vector<TarEntry>{{"big", "x"}}));
  std::string header = tar.substr(0, 512);
  std::memset(header.data() + 124, 0, 12);
  // The top bit of the first size byte marks a binary, big-endian number instead of octal digits.
  // Byte 128 has seven lower bytes after it in the field 124 to 135, so a 1 there is worth
  // 2^(7*8).
  header[124] = static_cast<char>(0x80);
  header[128] = 0x01;  // 2^56 bytes
  // Without a fitting checksum the read would stop at the header and not reach the size.
  reseal(header, 0);
  auto r = read_tar_bytes(gzip_cli(header + std::string(512, 'y')));
  EXPECT_EQ(corrupt_reason(r), "tar_read: unexpected end of archive");
}

TEST(SidecarContainer, ReadsBackWhatItWrote) {
  auto gz = write_tar_gz(kTwo);
  ASSERT_TRUE(gz);
  auto r = read_tar_bytes(*gz);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].path, "manifest.json");
  EXPECT_EQ((*r)[0].data, kTwo[0].data);
  EXPECT_EQ((*r)[1].path, "nodes.jsonl");
  EXPECT_EQ((*r)[1].data, kTwo[1].data);

  // The same through a file descriptor.
  TempDir dir;
  test::write_file(dir / "s", *gz);
  UniqueFd fd(::open((dir / "s").c_str(), O_RDONLY | O_CLOEXEC));
  // The source gets the bare descriptor number, so fd has to stay in scope until the read is done.
  FdSource src(fd.get());
  auto f = read_tar_gz(src);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[1].data, kTwo[1].data);
}

// Makes an archive with GNU tar from files laid out in a scratch folder.
class GnuTar : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "in"); }
  // Creates parent folders as needed, so a test can pass nested names such as "short/nodes.jsonl".
  void put(const std::string& rel, std::string_view bytes) {
    const auto p = dir_ / "in" / rel;
    std::filesystem::create_directories(p.parent_path());
    test::write_file(p, bytes);
  }
  // `args` name the members and any options; run from the folder "in".
  std::string tar(const std::string& args) {
    // The archive is written beside "in", not inside it, so it cannot become one of its own
    // members.
    const auto out = dir_ / "out.tar.gz";
    // Standard error is folded into the output so that a failed run shows tar's message in the
    // test log.
    auto r = run("cd " + shell_quote((dir_ / "in").string()) + " && tar -czf " + shell_quote(out.string()) +
                 " " + args + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return test::read_file(out);
  }
  TempDir dir_;
};

TEST_F(GnuTar, AcceptsGnuAndPaxLongNames) {
  const std::string long_dir(120, 'd');
  // The path is 255 characters and its last part 134, more than the 100-byte name field holds. GNU
  // tar then stores the name in an extra record before the entry, and the exact list of paths
  // below shows that this record does not surface as an entry.
  const std::string long_name = long_dir + "/" + std::string(130, 'n') + ".txt";
  put("manifest.json", "{}");
  put(long_name, "long one");
  put("short/nodes.jsonl", "rows\n");
  for (const char* format : {"--format=gnu", "--format=pax", "--format=ustar"}) {
    SCOPED_TRACE(format);
    // ustar cannot hold the very long name; it still splits a middle-length one into prefix/name.
    const std::string members = std::string(format) == "--format=ustar"
                                    ? "manifest.json short/nodes.jsonl"
                                    : "manifest.json " + long_name + " short/nodes.jsonl";
    auto r = read_tar_bytes(tar(std::string(format) + " " + members));
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> paths;
    for (auto& e : *r) paths.push_back(e.path);
    if (std::string(format) == "--format=ustar") {
      EXPECT_EQ(paths, (std::vector<std::string>{"manifest.json", "short/nodes.jsonl"}));
    } else {
      EXPECT_EQ(paths, (std::vector<std::string>{"manifest.json", long_name, "short/nodes.jsonl"}));
      EXPECT_EQ((*r)[1].data, "long one");
    }
    EXPECT_EQ(r->back().data, "rows\n");
  }
  // 151 characters in total, too long for the name field alone, but ustar can store the 90 before
  // the slash as prefix (up to 155) and the 60 after it as name (up to 100).
  const std::string mid = std::string(90, 'p') + "/" + std::string(60, 'q');
  put(mid, "split");
  auto r = read_tar_bytes(tar("--format=ustar " + mid));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)[0].path, mid);
  EXPECT_EQ((*r)[0].data, "split");
}

TEST_F(GnuTar, RefusesHostileEntries) {
  put("manifest.json", "{}");
  put("nodes.jsonl", "rows\n");
  put("sub/keep", "k");
  put("x", "outside");
  // tar stores "hard" as a link entry because nodes.jsonl, the same file, is already in that
  // archive.
  ASSERT_EQ(run("cd " + shell_quote((dir_ / "in").string()) +
                " && ln -s nodes.jsonl link && ln nodes.jsonl hard"
                " && mkfifo fifo")
                .exit_code,
            0);
  const std::string abs = (dir_ / "in" / "x").string();
  struct Case {
    std::string args;
    std::string reason;
  };
  // -P stops tar from stripping "../" or a leading slash, so the path reaches the reader as given.
  // The --transform case hides the climb in the middle of the path. Several cases put good entries
  // first: one bad entry fails the whole read instead of being skipped.
  const Case cases[] = {
      {"-P -C sub keep ../x", "unsafe_entry_path"},
      {"--format=pax -P -C sub keep ../x", "unsafe_entry_path"},
      {"-P manifest.json " + shell_quote(abs), "unsafe_entry_path"},
      {"--transform=s,^x$,a/../../x, -P x", "unsafe_entry_path"},
      {"manifest.json nodes.jsonl sub", "unsafe_entry_type"},
      {"manifest.json nodes.jsonl link", "unsafe_entry_type"},
      {"manifest.json nodes.jsonl hard", "unsafe_entry_type"},
      {"manifest.json nodes.jsonl fifo", "unsafe_entry_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(corrupt_reason(read_tar_bytes(tar(c.args))), c.reason);
  }
}

TEST_F(GnuTar, KeepsDotSlashPathsAsWrittenAndLetsALaterEntryWin) {
  put("manifest.json", "first");
  put("other/manifest.json", "second");
  // The transform strips "other/", so the second member is stored as plain "manifest.json". The
  // two paths differ as text and both entries stay.
  auto r = read_tar_bytes(tar("./manifest.json --transform=s,^other/,, other/manifest.json"));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].path, "./manifest.json");
  EXPECT_EQ((*r)[1].path, "manifest.json");
  EXPECT_EQ((*r)[1].data, "second");

  // Now both members have the same path, so one entry remains and it carries the later data.
  auto twice = read_tar_bytes(tar("manifest.json --transform=s,^other/,, other/manifest.json"));
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  EXPECT_EQ((*twice)[0].data, "second");
}

TEST(SidecarContainer, BrokenStreamsAreRefusedWithTheDecodersText) {
  const std::string good = *write_tar_gz(kTwo);
  std::string tar = gunzip(good);

  std::string bad_sum = tar;
  bad_sum[3] ^= 1;  // a name byte; the stored checksum no longer fits
  std::string flipped = good;
  // The trailer's last eight bytes are the CRC-32 and then the length, so the fifth byte from the
  // end is the last one of the CRC.
  flipped[good.size() - 5] ^= 0x40;  // inside the stored CRC-32
  std::string bad_size = tar;
  // Neither 9 nor x is an octal digit. The header is resealed afterwards so that the size, not the
  // checksum, is what gets refused.
  std::memcpy(bad_size.data() + 124, "0000000009x\0", 12);
  reseal(bad_size, 0);

  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // The prefix tells where reading stopped: tar_entry while looking for the next header, tar_read
  // inside an entry's data. A bad CRC shows as tar_entry because the trailer comes after the last
  // entry. In "data cut short" the header promises 20 bytes and 10 follow.
  const Case cases[] = {
      {"not gzip", "plain text, not an archive", "tar_entry: incorrect header check"},
      {"zero bytes", "", "tar_entry: unexpected end of gzip stream"},
      {"cut inside the deflate data", good.substr(0, good.size() / 2),
       "tar_read: unexpected end of gzip stream"},
      {"crc changed", flipped, "tar_entry: incorrect data check"},
      {"cut trailer", good.substr(0, good.size() - 4), "tar_entry: unexpected end of gzip stream"},
      {"header checksum", gzip_cli(bad_sum), "tar_entry: archive header checksum mismatch"},
      {"size field", gzip_cli(bad_size), "tar_entry: invalid size field in archive header"},
      {"data cut short", gzip_cli(tar.substr(0, 512 + 10)), "tar_read: unexpected end of archive"},
      {"header cut short", gzip_cli(tar.substr(0, 300)), "tar_entry: unexpected end of archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(corrupt_reason(read_tar_bytes(c.bytes)), c.reason);
  }
}

TEST(SidecarContainer, EmptyTarStreamsHoldNoEntries) {
  // A tar of no bytes inside a valid gzip stream is an empty archive, unlike the zero-byte file
  // refused above. End blocks alone, with or without extra padding, give the same result.
  for (std::string raw : {std::string(), std::string(1024, '\0'), std::string(10240, '\0')}) {
    auto r = read_tar_bytes(gzip_cli(raw));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->empty());
  }
}

TEST(SidecarContainer, BoundsDecompressedBytesAndEntries) {
  std::vector<TarEntry> many;
  for (int i = 0; i < 5; ++i) many.push_back({"f" + std::to_string(i), "x"});
  auto gz = write_tar_gz(many);
  // The entry bound is inclusive: five entries pass with a limit of 5 and fail with 4.
  ASSERT_TRUE(read_tar_bytes(*gz, {.max_decompressed_bytes = 1 << 20, .max_entries = 5}));
  EXPECT_EQ(corrupt_reason(read_tar_bytes(*gz, {.max_decompressed_bytes = 1 << 20, .max_entries = 4})),
            "too_many_entries: more than 4");

  // A small file that inflates far past the bound is stopped at the bound.
  auto bomb = write_tar_gz(std::vector<TarEntry>{{"nodes.jsonl", std::string(8 << 20, '\0')}});
  ASSERT_TRUE(bomb);
  EXPECT_LT(bomb->size(), 20'000u);
  EXPECT_EQ(corrupt_reason(read_tar_bytes(*bomb, {.max_decompressed_bytes = 1 << 20, .max_entries = 8})),
            "too_large: more than 1048576 decompressed bytes");
  // Zero blocks past the end marker count too: the bound covers the whole stream.
  auto trailing = read_tar_bytes(gzip_cli(std::string(2 << 20, '\0')),
                                 {.max_decompressed_bytes = 1 << 20, .max_entries = 8});
  EXPECT_EQ(corrupt_reason(trailing), "too_large: more than 1048576 decompressed bytes");
}

TEST(SidecarContainer, PathsAndDataAreTextWithRepairedUtf8) {
  // 0xFF cannot occur in UTF-8, and 0xC3 opens a two-byte character that is cut off here. Either
  // one becomes U+FFFD, three bytes, so returned data can be longer than the size in the header.
  std::string tar = gunzip(*write_tar_gz(std::vector<TarEntry>{{"n\xFFm", "a\xC3"}}));
  auto r = read_tar_bytes(gzip_cli(tar));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].path, "n\xEF\xBF\xBDm");
  EXPECT_EQ((*r)[0].data, "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillstow::node_archive
