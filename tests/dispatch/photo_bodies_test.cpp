// The picture bodies: imports admitted only through the allow-list and refused with their reason
// words (fixtures made by ImageMagick, cwebp, avifenc and Python's zlib; their sizes judged by
// identify, or by file(1) where ImageMagick's policy refuses pictures over 16,000 pixels wide;
// their hashes by sha256sum), and blob reads under the limit of four at once.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "dispatch/photo_dispatch.hpp"
#include "png_of_size.hpp"
#include "tag_fixture.hpp"

namespace quillstow::photo_dispatch {
namespace {

namespace fs = std::filesystem;
using test::event_lines;
using test::Lines;
using test::run;
using test::shell_quote;
using test::text_of;

// Tests importing pictures and reading them back as blobs, against a notebook opened afresh for
// each test. The helpers make a real picture file with an outside tool, record it as dropped,
// import it, and fold the returned error and the captured failure event into one string, so a
// single comparison checks both. An import needs a recorded drop first, and each recorded drop
// pays for one import. The drop list and the counter of blob reads in flight belong to the
// fixture, so no test sees another's entries or slots.
class PhotoBodies : public test::TagNotebook {
 protected:
  void SetUp() override { open_tags("Photos.quillstow"); }

  // The quoted output path is appended as the last argument, so a command has to be written to end
  // where its output name belongs; the cwebp one therefore ends in "-o". Stderr is merged into the
  // output so that a failing tool's message appears in the test report.
  fs::path made(const std::string& name, const std::string& command) {
    const fs::path p = dir / name;
    const auto r = run(command + " " + shell_quote(p.string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
    return p;
  }
  fs::path magick(const std::string& name, const std::string& args) {
    return made(name, "/usr/bin/convert " + args);
  }
  fs::path png_of_size(const std::string& name, unsigned w, unsigned h) {
    const fs::path p = dir / name;
    const auto r = test::write_png_of_size(p, w, h);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return p;
  }
  // "W H" as identify reads the picture's header.
  static std::string identify(const fs::path& p) {
    return run("identify -ping -format '%w %h' " + shell_quote(p.string()) + " 2>/dev/null").out;
  }
  // "W x H" as file(1) reads a PNG's header.
  static std::string file_size_words(const fs::path& p) {
    // For "PNG image data, 16384 x 6103, 8-bit..." the first comma is at 14, so the size starts at
    // 16 and runs to the next comma at 28: 12 characters. Output without a comma comes back whole,
    // so a failed comparison shows what file(1) said.
    const std::string out = run("file -b " + shell_quote(p.string())).out;
    const auto comma = out.find(", ");
    return comma == std::string::npos ? out : out.substr(comma + 2, out.find(',', comma + 2) - comma - 2);
  }
  static std::string sha256sum(const fs::path& p) {
    return run("sha256sum " + shell_quote(p.string())).out.substr(0, 64);
  }

  // Drops the file on the window, then imports it.
  std::expected<PhotoBlobDto, std::string> dropped(const fs::path& p) {
    drop_allow_list::record_drop(drops, {p.string()});
    return add_photo(*handle, drops, {p.string()});
  }
  // Clears the captured events first, so those read below belong to this import alone. A refusal
  // must log exactly one failure event; with none or several the count is put in the answer
  // instead, which cannot equal what `refusal` builds.
  std::string reason_of(const fs::path& p) {
    captured.clear();
    auto r = dropped(p);
    if (r) return "ok";
    const auto events = event_lines(captured, {"quillstow.blob_mutation_failed"});
    return r.error() +
           (events.size() == 1 ? " | " + events[0] : " | events: " + std::to_string(events.size()));
  }
  // The same word has to appear in the returned error and in the event's reason.
  static std::string refusal(const std::string& word) {
    return "photo rejected: " + word + " | quillstow.blob_mutation_failed photo_rejected reason=" + word;
  }
  // Gives the hash of the stored picture, or an empty string after a recorded failure. The source
  // stays in `dir` as stored.png, so that a blob read can be compared with it.
  std::string stored_png() {
    auto r = dropped(magick("stored.png", "-size 40x30 gradient:red-blue"));
    EXPECT_TRUE(r) << r.error();
    return r ? r->blob_sha256 : std::string();
  }

  DropEventAllowList drops;
  GetBlobBytesInFlight in_flight;
};

TEST_F(PhotoBodies, EachFormatIsImportedWithTheSizeIdentifyReads) {
  const fs::path rgb = magick("rgb.png", "-size 37x21 gradient:red-blue");
  const struct {
    fs::path file;
    const char* mime;
  } cases[] = {
      {rgb, "image/png"},
      {magick("a.gif", "-size 30x20 gradient:red-blue"), "image/gif"},
      {magick("a.jpg", "-size 64x48 plasma:fractal"), "image/jpeg"},
      {made("a.webp", "cwebp -quiet -q 70 " + shell_quote(rgb.string()) + " -o"), "image/webp"},
      {made("a.avif", "avifenc -s 10 " + shell_quote(rgb.string())), "image/avif"},
  };
  for (const auto& c : cases) {
    captured.clear();
    auto r = dropped(c.file);
    // Stops the test here on a refusal, because the lines below read through `r`.
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    EXPECT_EQ(r->mime, c.mime);
    EXPECT_EQ(std::to_string(r->intrinsic_width) + " " + std::to_string(r->intrinsic_height),
              identify(c.file))
        << c.mime;
    // The hash and size are those of the untouched source file, so the import must store the bytes
    // as they are, without re-encoding.
    EXPECT_EQ(r->blob_sha256, sha256sum(c.file));
    EXPECT_EQ(r->size_bytes, fs::file_size(c.file));
    EXPECT_FALSE(r->deduped);
    EXPECT_EQ(event_lines(captured, {"quillstow.blob_mutation"}),
              Lines{"quillstow.blob_mutation photo_ingested sha256_prefix=" + r->blob_sha256.substr(0, 8) +
                    " size_bytes=" + std::to_string(r->size_bytes) + " mime=" + c.mime + " deduped=false"});
  }
  EXPECT_EQ(cli("SELECT count(*) FROM blobs;"), "5\n");
}

TEST_F(PhotoBodies, SizeAndPixelLimits) {
  // Exactly the size cap, padded behind the picture's end, and one byte more.
  const fs::path at_cap = magick("cap.png", "-size 64x64 plasma:fractal");
  // 52,428,800 is 50 * 1024 * 1024. truncate extends the file with zero bytes, which come after
  // the PNG's end chunk and leave its header as it was.
  ASSERT_EQ(run("truncate -s 52428800 " + shell_quote(at_cap.string())).exit_code, 0);
  const fs::path over_cap = dir / "over.png";
  fs::copy_file(at_cap, over_cap);
  ASSERT_EQ(run("truncate -s 52428801 " + shell_quote(over_cap.string())).exit_code, 0);
  EXPECT_EQ(reason_of(at_cap), "ok");
  EXPECT_EQ(reason_of(over_cap), refusal("file_too_large"));

  // 16384 * 6103 is 99,991,552 pixels and is admitted; one more row makes 100,007,936 and is
  // refused below. The other two refused pictures have few pixels but one side of 16,385, so they
  // test the limit on a side by itself.
  const fs::path widest = png_of_size("widest.png", 16384, 6103);
  ASSERT_EQ(file_size_words(widest), "16384 x 6103");
  EXPECT_EQ(reason_of(widest), "ok");
  const struct {
    fs::path file;
    const char* size;
  } bombs[] = {
      {png_of_size("many.png", 16384, 6104), "16384 x 6104"},
      {png_of_size("wide.png", 16385, 1), "16385 x 1"},
      {png_of_size("tall.png", 1, 16385), "1 x 16385"},
  };
  for (const auto& b : bombs) {
    EXPECT_EQ(file_size_words(b.file), b.size);
    EXPECT_EQ(reason_of(b.file), refusal("pixel_bomb")) << b.size;
  }
  // A width of 0.
  fs::path zero = dir / "zero.png";
  {
    std::string bytes = test::read_file(png_of_size("one.png", 1, 1));
    // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its first
    // chunk, so the width is the four bytes at offset 16.
    bytes.replace(16, 4, std::string(4, '\0'));  // IHDR width; the checksum no longer matters
    test::write_file(zero, bytes);
  }
  EXPECT_EQ(file_size_words(zero), "0 x 1");
  EXPECT_EQ(reason_of(zero), refusal("pixel_bomb"));
  // Only the picture at the size cap and the widest one were stored; no refusal left a row.
  EXPECT_EQ(cli("SELECT count(*) FROM blobs;"), "2\n");
}

TEST_F(PhotoBodies, WhatIsNotAnAdmittedPicture) {
  // The name ends in .png but the content is text, so the refusal shows that the bytes decide and
  // not the extension.
  const fs::path text = dir / "notes.png";
  test::write_file(text, "just some text, not a picture\n");
  EXPECT_EQ(reason_of(text), refusal("sniff_failed"));
  // BMP and TIFF are recognised as pictures but are not among the admitted types, hence a
  // different word from the one for plain text.
  EXPECT_EQ(reason_of(magick("a.bmp", "-size 10x10 xc:red")), refusal("mime_not_allowed"));
  EXPECT_EQ(reason_of(magick("a.tiff", "-size 10x10 xc:red")), refusal("mime_not_allowed"));
  const fs::path empty = dir / "empty.png";
  test::write_file(empty, "");
  EXPECT_EQ(reason_of(empty), refusal("empty_file"));
  EXPECT_EQ(reason_of(dir.path()), refusal("not_regular_file"));
  EXPECT_EQ(cli("SELECT count(*) FROM blobs;"), "0\n");
}

TEST_F(PhotoBodies, OnlyAFileHandedOverIsImportedAndOnlyOnce) {
  const fs::path png = magick("a.png", "-size 20x20 xc:blue");
  const struct {
    std::string path;
    const char* message;
    const char* reason;
  } refused[] = {
      {"", "invalid photo path", "invalid_input"},
      {std::string("/tmp/a\0b.png", 12), "invalid photo path", "invalid_input"},
      {(dir / "missing.png").string(), "photo source unavailable", "not_found"},
      {png.string(), "photo not from a drop event", "not_from_drop_event"},
  };
  for (const auto& c : refused) {
    captured.clear();
    EXPECT_EQ(text_of(add_photo(*handle, drops, {c.path})), c.message);
    EXPECT_EQ(event_lines(captured, {"quillstow.blob_mutation_failed"}),
              Lines{std::string("quillstow.blob_mutation_failed photo_rejected reason=") + c.reason});
  }

  auto first = dropped(png);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->blob_sha256, sha256sum(png));
  // The one drop is used up.
  EXPECT_EQ(text_of(add_photo(*handle, drops, {png.string()})), "photo not from a drop event");
  // The same bytes need a drop of their own. They are then answered as a duplicate, and the table
  // keeps its single row.
  auto second = dropped(png);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->blob_sha256, first->blob_sha256);
  EXPECT_TRUE(second->deduped);
  EXPECT_EQ(cli("SELECT hash, size_bytes FROM blobs;"),
            first->blob_sha256 + "|" + std::to_string(first->size_bytes) + "\n");

  // A dropped link records its target: the import goes through the link or the target.
  const fs::path link = dir / "link.png";
  fs::create_symlink(png, link);
  // The link is listed twice in one drop and each listing counts, which pays for exactly the two
  // imports below; the third finds nothing left.
  drop_allow_list::record_drop(drops, {link.string(), link.string()});
  EXPECT_EQ(text_of(add_photo(*handle, drops, {link.string()})), "ok");
  EXPECT_EQ(text_of(add_photo(*handle, drops, {png.string()})), "ok");
  EXPECT_EQ(text_of(add_photo(*handle, drops, {link.string()})), "photo not from a drop event");
}

TEST_F(PhotoBodies, APictureInsideTheNotebookIsRefusedEvenWhenDropped) {
  const fs::path inside = bundle / "attachments" / "x.png";
  fs::create_directories(inside.parent_path());
  magick("outside.png", "-size 8x8 xc:green");
  fs::copy_file(dir / "outside.png", inside);
  captured.clear();
  // Written out in full because this message lacks the "photo rejected: " prefix that `refusal`
  // puts in front.
  EXPECT_EQ(reason_of(inside),
            "photo source inside bundle | quillstow.blob_mutation_failed photo_rejected "
            "reason=source_inside_bundle");
  // Reached through a link from outside, it is still inside once made canonical.
  const fs::path link = dir / "into.png";
  fs::create_symlink(inside, link);
  EXPECT_EQ(text_of(dropped(link)), "photo source inside bundle");
  EXPECT_EQ(cli("SELECT count(*) FROM blobs;"), "0\n");
  // A sibling folder whose name merely begins like the bundle's is outside.
  const fs::path sibling = fs::path(bundle.string() + "-pictures") / "y.png";
  fs::create_directories(sibling.parent_path());
  fs::copy_file(dir / "outside.png", sibling);
  // Comparing the paths as plain strings would find the bundle's path at the start of this one and
  // wrongly refuse it.
  EXPECT_EQ(text_of(dropped(sibling)), "ok");
}

TEST_F(PhotoBodies, TheFrameAnswersAfterTheEntryWasTaken) {
  const fs::path png = magick("a.png", "-size 20x20 xc:blue");
  ASSERT_TRUE(shutdown());
  captured.clear();
  // The import fails for want of a notebook, but its drop entry is already spent: after reopening,
  // the same path is refused as not dropped.
  EXPECT_EQ(text_of(dropped(png)), "no active notebook");
  EXPECT_TRUE(event_lines(captured, {"quillstow.blob_mutation"}).empty());
  ASSERT_TRUE(open(bundle));
  EXPECT_EQ(text_of(add_photo(*handle, drops, {png.string()})), "photo not from a drop event");
  // Sixty-four times "a" is a well-formed hash that no blob has, so the read gets past the hash
  // check and fails on the lookup.
  EXPECT_EQ(text_of(get_blob_bytes(*handle, in_flight, {std::string(64, 'a')})), "blob unavailable");
  ASSERT_TRUE(shutdown());
  EXPECT_EQ(text_of(get_blob_bytes(*handle, in_flight, {std::string(64, 'a')})), "no active notebook");
  EXPECT_EQ(in_flight.in_flight(), 0u);
}

TEST_F(PhotoBodies, BlobReadsAnswerTheBytesAndGiveTheirSlotBackOnEveryOutcome) {
  const std::string hash = stored_png();
  {
    auto reply = get_blob_bytes(*handle, in_flight, {hash});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->bytes, test::read_file(dir / "stored.png"));
    EXPECT_EQ(reply->mime, "image/png");
    EXPECT_EQ(in_flight.in_flight(), 1u);  // until the reply is dropped
    // Moving the reply moves its slot too. Overwriting the moved-from reply on the next line must
    // not give the slot back, so the count stays 1 until `moved` goes out of scope.
    BlobBytesReply moved = std::move(*reply);
    reply = std::unexpected("gone");
    EXPECT_EQ(in_flight.in_flight(), 1u);
  }
  EXPECT_EQ(in_flight.in_flight(), 0u);

  // A sketch's blank document is a blob too, but not a picture.
  std::string blank;
  {
    // The notebook is held only inside this block; the reads further down need it themselves and
    // would wait for it.
    auto active = handle->lock_active();
    auto store = blob_store::open(active->bundle_root() / "blobs", *active->database());
    ASSERT_TRUE(store);
    auto put = blob_store::put_bytes(*store, blank_document::sketch);
    ASSERT_TRUE(put);
    blank = put->hash;
  }
  // Stored hashes are lower-case hex, and the same digits in upper case are refused rather than
  // converted.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string sha256;
    const char* answer;
  } failures[] = {
      {upper, "invalid blob hash"},
      {hash.substr(0, 63), "invalid blob hash"},
      {hash + "0", "invalid blob hash"},
      {"", "invalid blob hash"},
      {std::string(64, 'e'), "blob unavailable"},
      {blank, "blob_unreadable"},
  };
  for (const auto& f : failures) {
    captured.clear();
    EXPECT_EQ(text_of(get_blob_bytes(*handle, in_flight, {f.sha256})), f.answer) << f.sha256;
    EXPECT_EQ(in_flight.in_flight(), 0u) << f.sha256;
    // Only the blob that is no picture logs a failure event. The std::string makes this a
    // comparison of contents, not of pointers.
    const Lines expected = f.answer == std::string("blob_unreadable")
                               ? Lines{"quillstow.blob_mutation_failed blob_resniff_rejected sha256_prefix=" +
                                       blank.substr(0, 8)}
                               : Lines{};
    EXPECT_EQ(event_lines(captured, {"quillstow.blob_mutation_failed"}), expected) << f.sha256;
  }
}

TEST_F(PhotoBodies, AFifthReadWaitingBehindTheNotebookIsRefusedAtOnce) {
  const std::string hash = stored_png();
  captured.clear();
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::optional<std::expected<BlobBytesReply, std::string>>> replies(5);
  std::atomic<int> finished = 0;
  std::vector<std::thread> readers;
  {
    auto held = handle->lock_active();  // every admitted read now waits for the notebook
    for (int i = 0; i < 5; ++i) {
      readers.emplace_back([&, i] {
        replies[i] = get_blob_bytes(*handle, in_flight, {hash});
        ++finished;
      });
    }
    // Four are admitted and wait; the fifth needs no notebook to be refused.
    while (finished.load() < 1 || in_flight.in_flight() < 4) std::this_thread::yield();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(in_flight.in_flight(), 4u);
    EXPECT_FALSE(in_flight.try_admit().has_value());
  }
  // Joined only after `held` is released; inside the block the admitted readers would still be
  // waiting for the notebook and the join would never return.
  for (auto& t : readers) t.join();
  // Which of the five is refused depends on scheduling, so the refusals are counted instead of
  // expecting a certain index.
  int busy = 0;
  for (auto& r : replies) {
    ASSERT_TRUE(r.has_value());
    if (*r) {
      EXPECT_EQ((*r)->mime, "image/png");
    } else {
      EXPECT_EQ(r->error(), "get_blob_bytes busy");
      ++busy;
    }
  }
  EXPECT_EQ(busy, 1);
  std::vector<std::string> throttled;
  for (const auto& e : captured.events()) {
    if (e.field("stream") == "quillstow.blob_mutation")
      throttled.push_back(e.target + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
  }
  EXPECT_EQ(throttled, std::vector<std::string>{
                           "quillstow.audit_failed get_blob_bytes_throttled reason=concurrent_cap"});
  // The four successful replies still hold their slots until they are dropped.
  EXPECT_EQ(in_flight.in_flight(), 4u);
  replies.clear();
  EXPECT_EQ(in_flight.in_flight(), 0u);
  // With every slot returned, a new read is admitted again.
  EXPECT_TRUE(get_blob_bytes(*handle, in_flight, {hash}).has_value());
}

}  // namespace
}  // namespace quillstow::photo_dispatch
