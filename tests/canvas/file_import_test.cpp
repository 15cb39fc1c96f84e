/*
 * Tests how calendar, dataset and photo files are read from disk and how photos enter the blob
 * store. The checks run from the outside in: kind of path, size, then the first bytes, and the
 * refusal word shows which one stopped the file. Calendars and datasets come back as bytes, while
 * a photo is stored and described by hash, size, type and dimensions. Most pictures are hand-built
 * headers without pixel data, since the import judges the header and doesn't decode the image. The
 * fixture gives each test its own folder, and tests that import photos also open a notebook with a
 * store.
 */
#include "canvas/file_import.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/sha256.hpp"
#include "canvas/blob_store.hpp"
#include "canvas_test_support.hpp"

namespace quillstow {
namespace {

using test::be32;
using test::TempDir;

// Reduces a result to one word, "ok" or the refusal reason, so that tables can list what they
// expect.
std::string word(const std::expected<std::string, ImportRefusal>& r) {
  return r ? "ok" : std::string(reason_word(r.error()));
}

// A PNG signature and IHDR chunk, 33 bytes in all, with no image data. The checksum is left at
// zero, so accepting this header shows that the import doesn't verify it. The explicit length 8
// belongs to the signature.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + "\x08\x02" +
         std::string(3, '\0') + be32(0);
}

class FileImport : public testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, std::string_view bytes) {
    const auto p = dir_ / name;
    test::write_file(p, bytes);
    return p;
  }
  TempDir dir_;
};

// Gives the same paths to all three readers and expects the same word from each.
TEST_F(FileImport, NonRegularPathsAreRefusedWithoutBlocking) {
  const auto target = file("real.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  const auto link = dir_ / "link.ics";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const auto dir_link = dir_ / "dirlink";
  ASSERT_EQ(::symlink(dir_.path().c_str(), dir_link.c_str()), 0);
  const auto fifo = dir_ / "fifo.ics";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto sock = dir_ / "sock.ics";
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Binding creates the socket's entry in the folder, so the path exists as a file that is not
  // regular.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::filesystem::path path;
    const char* word;
  };
  // A link is refused as a link whether it leads to a file or a folder. `/dev/zero` would never
  // reach an end if it were read.
  const Case cases[] = {
      {link, "symlink_rejected"},
      {dir_link, "symlink_rejected"},
      {fifo, "not_regular_file"},
      {"/dev/zero", "not_regular_file"},
      {"/dev/null", "not_regular_file"},
      {dir_.path(), "not_regular_file"},
      {sock, "not_regular_file"},
      {dir_ / "missing", "not_found"},
      {dir_ / "missing" / "x", "not_found"},
  };
  test::NotebookFolder nb;
  auto store = blob_store::open(nb.blobs(), nb.connection());
  ASSERT_TRUE(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // A reader that blocked on the FIFO would be killed by the alarm and fail here.
    const int status = test::within_seconds(10, [&] {
      const std::string ics = word(file_import::read_ics_file(c.path));
      const std::string dataset = word(file_import::read_dataset_file(c.path));
      auto photo = file_import::import_photo(*store, c.path);
      const std::string image = photo ? "ok" : std::string(photo.error().reason_word());
      const bool ok = ics == c.word && dataset == c.word && image == c.word;
      if (!ok)
        std::fprintf(stderr, "ics=%s dataset=%s image=%s\n", ics.c_str(), dataset.c_str(), image.c_str());
      return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
  ::close(s);
  // The link's target itself reads fine.
  EXPECT_EQ(word(file_import::read_ics_file(target)), "ok");
}

// Tries files of exactly the limit and one byte above it: 5 x 1,048,576 = 5,242,880 bytes for
// calendars and datasets, ten times that for photos.
TEST_F(FileImport, SizeLimitsAreInclusive) {
  const std::string cal = "BEGIN:VCALENDAR\r\n";
  // `start` is a copy, padded with spaces to the wanted size. It begins with valid content, so the
  // size alone decides.
  auto sized = [&](const std::string& name, std::string start, std::size_t size) {
    start.resize(size, ' ');
    return file(name, start);
  };
  EXPECT_EQ(word(file_import::read_ics_file(sized("max.ics", cal, 5'242'880))), "ok");
  EXPECT_EQ(word(file_import::read_ics_file(sized("over.ics", cal, 5'242'881))), "file_too_large");
  EXPECT_EQ(word(file_import::read_ics_file(file("empty.ics", ""))), "empty_file");
  EXPECT_EQ(file_import::read_dataset_file(sized("max.csv", "a,b\n", 5'242'880))->size(), 5'242'880u);
  EXPECT_EQ(word(file_import::read_dataset_file(sized("over.csv", "a,b\n", 5'242'881))), "file_too_large");
  EXPECT_EQ(word(file_import::read_dataset_file(file("empty.csv", ""))), "empty_file");

  test::NotebookFolder nb;
  auto store = blob_store::open(nb.blobs(), nb.connection());
  ASSERT_TRUE(store);
  // At the limit the size check passes and the header decides; one byte more is refused first.
  auto max = file_import::import_photo(*store, sized("max.png", png_header(2, 2), 52'428'800));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size_bytes, 52'428'800u);
  auto over = file_import::import_photo(*store, sized("over.png", png_header(2, 2), 52'428'801));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().reason_word(), "file_too_large");
  EXPECT_EQ(file_import::import_photo(*store, file("empty.png", "")).error().reason_word(), "empty_file");
}

// The marker may follow one byte order mark and blank characters, in upper or lower case, but
// nothing else may come before it.
TEST_F(FileImport, CalendarStartCheck) {
  struct Case {
    std::string bytes;
    const char* word;
  };
  // The last two rows find the edge of the searched part: the marker has 15 characters, so after
  // 4,081 spaces it ends at byte 4,096, and after 4,082 its last letter falls outside.
  const Case cases[] = {
      {"BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "ok"},
      {"\xEF\xBB\xBF\r\n\r\nBEGIN:VCALENDAR\r\n", "ok"},
      {" \t\f\n\rbegin:vCalendar", "ok"},
      {"\xEF\xBB\xBF", "not_a_calendar"},
      {"\r\n\r\n   ", "not_a_calendar"},
      {"BEGIN:VCALENDA", "not_a_calendar"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "BEGIN:VCALENDAR",
       "not_a_calendar"},  // one mark only
      {"BEGIN:VEVENT\r\nBEGIN:VCALENDAR", "not_a_calendar"},
      {"BEGIN:VCALEN\r\n DAR\r\nEND:VCALENDAR\r\n", "ok"},  // the marker line folded
      {"\xEF\xBB\xBF\r\nbegin:\n\tvcalendar\n", "ok"},
      {"BEGIN:VCALEN\r\nDAR\r\n", "not_a_calendar"},       // a break without a space is no fold
      {"BEGIN:VCALEN\r\n  DAR\r\n", "not_a_calendar"},     // a fold removes one space only
      {std::string(4081, ' ') + "BEGIN:VCALENDAR", "ok"},  // ends at byte 4,096
      {std::string(4082, ' ') + "BEGIN:VCALENDAR", "not_a_calendar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
    auto r = file_import::read_ics_file(file("c.ics", c.bytes));
    EXPECT_EQ(word(r), c.word);
    if (r) {
      // Skipping the mark and joining folded lines serve the check alone; the caller gets the
      // original bytes.
      EXPECT_EQ(*r, c.bytes);  // returned as they are, mark included
    }
  }
}

// Runs headers through the whole import and checks either the reason word or the type and
// dimensions, then counts the stored blobs.
TEST_F(FileImport, PhotoRefusalsAndPixelLimits) {
  test::NotebookFolder nb;
  auto store = blob_store::open(nb.blobs(), nb.connection());
  ASSERT_TRUE(store);
  // The smallest metadata that gives a picture a size: item 1 is the primary item, the one
  // property says 800 x 600, and the last box ties that property to the item. The HEIC and AVIF
  // rows share it, so the brand alone makes them differ.
  const std::string heif_meta = test::full_box(
      "meta", 0, 0,
      test::full_box("pitm", 0, 0, test::be16(1)) +
          test::box("iprp", test::box("ipco", test::ispe(800, 600)) +
                                test::full_box("ipma", 0, 0, be32(1) + test::be16(1) + "\x01\x81")));
  struct Case {
    const char* name;
    std::string bytes;
    std::string expect;  // a reason word, or "<mime> <w> <h>"
  };
  // Two limits meet here. 16384 x 6103 is 99,991,552 pixels and passes, while one more row makes
  // 100,007,936 and is refused. 16385 x 1 has few pixels but too long a side. A zero side gets the
  // same word. For the 4 GiB row, a product taken in 32 bits would wrap around to 1.
  const Case cases[] = {
      {"16384 x 6103", png_header(16384, 6103), "image/png 16384 6103"},
      {"16384 x 6104", png_header(16384, 6104), "pixel_bomb"},
      {"16385 x 1", png_header(16385, 1), "pixel_bomb"},
      {"1 x 16385", png_header(1, 16385), "pixel_bomb"},
      {"0 wide", png_header(0, 5), "pixel_bomb"},
      {"0 high", png_header(5, 0), "pixel_bomb"},
      {"4 GiB wide", png_header(0xFFFFFFFF, 0xFFFFFFFF), "pixel_bomb"},
      {"BMP", "BM" + std::string(60, '\x01'), "mime_not_allowed"},
      {"TIFF", std::string("II*\0", 4) + std::string(60, '\x01'), "mime_not_allowed"},
      {"HEIC", test::ftyp("mif1", {"heic"}) + heif_meta, "mime_not_allowed"},
      {"AVIF behind mif1", test::ftyp("mif1", {"avif"}) + heif_meta, "image/avif 800 600"},
      {"text", "just some words, no picture at all\n", "sniff_failed"},
      {"11 bytes", std::string("\x89PNG\r\n\x1a\n", 8) + "abc", "sniff_failed"},
      {"PNG without IHDR", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IDAT" + std::string(20, '\0'),
       "sniff_failed"},
      {"AVIF without meta", test::ftyp("avif", {"mif1"}) + test::box("mdat", "xyz"), "sniff_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = file_import::import_photo(*store, file("p.img", c.bytes));
    const std::string got =
        r ? r->mime + " " + std::to_string(r->intrinsic_width) + " " + std::to_string(r->intrinsic_height)
          : std::string(r.error().reason_word());
    EXPECT_EQ(got, c.expect);
    if (r) {
      // The hash covers the whole file, not just the header that was examined.
      EXPECT_EQ(r->blob_sha256, sha256_hex(c.bytes));
      EXPECT_EQ(r->size_bytes, c.bytes.size());
    }
  }
  // Nothing refused reached the store: only the two accepted pictures have rows.
  EXPECT_EQ(nb.sql("SELECT count(*) FROM blobs"), "2");
}

// Imports a real picture twice, then once more with the connection set to read-only.
TEST_F(FileImport, ImportedPictureIsStoredWholeAndDeduplicated) {
  // The noisy plasma pattern compresses badly, which makes the file larger than the head that is
  // examined. The assertion on the size below confirms it.
  ASSERT_EQ(test::run("/usr/bin/convert -size 1200x900 plasma:fractal " +
                      test::shell_quote((dir_ / "a.png").string()))
                .exit_code,
            0);
  const std::string bytes = test::read_file(dir_ / "a.png");
  ASSERT_GT(bytes.size(), file_import::image_head_bytes);  // more than the head is stored

  test::NotebookFolder nb;
  auto store = blob_store::open(nb.blobs(), nb.connection());
  ASSERT_TRUE(store);
  auto first = file_import::import_photo(*store, dir_ / "a.png");
  ASSERT_TRUE(first);
  // The last field is `deduped`: false on the first import and true on the second, which must give
  // the same hash.
  EXPECT_EQ(*first, (PhotoBlobDto{sha256_hex(bytes), bytes.size(), "image/png", 1200, 900, false}));
  // Compares the stored file byte for byte, so a store that kept just the head would fail here.
  EXPECT_EQ(test::read_file(blob_store::blob_path(*store, first->blob_sha256)), bytes);
  auto again = file_import::import_photo(*store, dir_ / "a.png");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->blob_sha256, first->blob_sha256);
  EXPECT_TRUE(again->deduped);

  // A failure of the store is the store's error, reported as io_error.
  nb.connection().set_read_only(true);
  auto refused = file_import::import_photo(*store, dir_ / "a.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason_word(), "io_error");
  // Fatal, because the next line looks inside the optional store error.
  ASSERT_TRUE(refused.error().store_error);
  EXPECT_TRUE(refused.error().store_error->is<fse::ReadOnlyBundle>());
}

// `resniff_blob` judges bytes in memory and returns a type or nothing. HEIC and BMP are recognised
// by the import as not allowed, but here they have no word, just like unknown bytes.
TEST(ResniffBlob, OnlyTheFivePictureFormatsHaveAWord) {
  EXPECT_EQ(file_import::resniff_blob(png_header(3, 3)), "image/png");
  EXPECT_EQ(file_import::resniff_blob("GIF87a" + std::string(10, '\0')), "image/gif");
  EXPECT_EQ(file_import::resniff_blob("RIFF" + be32(100) + "WEBPVP8L"), "image/webp");
  // The brand alone is enough here, whereas `import_photo` refuses an AVIF without metadata
  // because it also needs the dimensions.
  EXPECT_EQ(file_import::resniff_blob(test::ftyp("avif", {})), "image/avif");
  EXPECT_EQ(file_import::resniff_blob(test::ftyp("heic", {})), std::nullopt);
  EXPECT_EQ(file_import::resniff_blob("BM" + std::string(20, '\0')), std::nullopt);
  // No size or pixel check here: a huge header still has its word.
  EXPECT_EQ(file_import::resniff_blob(png_header(0, 0)), "image/png");
  // Blank documents must not pass for pictures, so none of these four texts may yield a type.
  for (std::string_view blank : {blank_document::sketch, blank_document::rich_text,
                                 blank_document::spreadsheet, blank_document::canvas_placeholder}) {
    EXPECT_EQ(file_import::resniff_blob(blank), std::nullopt) << blank;
  }
}

}  // namespace
}  // namespace quillstow
