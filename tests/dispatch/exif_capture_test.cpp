// The EXIF capture after a picture is placed: pictures written by ImageMagick and exiftool, the
// stored metadata judged by the sqlite3 shell and checked against what exiftool reads; a reader
// that throws, an unreadable blob, a read-only notebook, an instance deleted and a notebook
// switched by another thread while the capture runs.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/instance_dispatch.hpp"
#include "dispatch/tag_dispatch_exif.hpp"
#include "tag_fixture.hpp"

namespace quillstow::tag_dispatch {
namespace {

using test::item_id;
using test::Lines;
using test::shell_quote;
namespace fs = std::filesystem;

// Lets exiftool write GPS coordinates as the bare rationals given, zero denominators included.
constexpr const char* raw_gps_config = R"(%Image::ExifTool::UserDefined = (
  'Image::ExifTool::GPS::Main' => {
    0x0002 => { Name => 'GPSLatitude', Writable => 'rational64u', Count => -1 },
    0x0004 => { Name => 'GPSLongitude', Writable => 'rational64u', Count => -1 },
  },
);
1;
)";

// The instance id follows directly, then the key and the source, so a test can build the whole
// expected line by appending.
const std::string kWritten = "quillstow.tag_mutation meta_set source_kind=instance source_id=";
const std::string kMetaSetFailed = "quillstow.tag_mutation_failed meta_set source_kind=instance source_id=";

// Values as a reader would give them, for the tests that are about the capture's steps.
exif::Values three_values() {
  // All three members are set, so a capture has a time, a place and a camera to write, in that
  // order. 1709626830 is the same instant as the text beside it.
  return {exif::CaptureTime{1709626830, "2024-03-05T08:20:30Z"}, exif::GeoPoint{-48.5, 2.25},
          std::string("Acme X1")};
}

// Opens a notebook with one page to hold the pictures. Tests either place a picture, which runs
// the capture as part of creating the instance, or add an instance with a known id and call the
// capture themselves.
class ExifCapture : public test::TagNotebook {
 protected:
  void open_page(std::string_view name = "Exif.quillstow") {
    open_tags(name);
    page = item_id('a', 1);
    node(page, "page", root, "P");
  }
  // Stores `bytes` in the open notebook's blob store.
  std::string store_blob(std::string_view bytes) {
    // The guard lives until the function returns, so the notebook is free again before the caller
    // goes on to create an instance or capture.
    auto active = handle->lock_active();
    EXPECT_TRUE(active);
    auto blobs = blob_store::open(active->bundle_root() / "blobs", *active->database());
    EXPECT_TRUE(blobs) << blobs.error().message();
    auto put = blob_store::put_bytes(*blobs, bytes);
    EXPECT_TRUE(put) << put.error().message();
    return put ? put->hash : "";
  }
  InstanceDto place(const std::string& hash) {
    // This is the real route: nothing else in the placing test starts a capture, so metadata found
    // afterwards came from this call.
    auto made = instance_dispatch::create_instance(*handle, {{page, 0, 0, 10, 10, 0, "{}"}, "picture", hash});
    EXPECT_TRUE(made) << made.error();
    return made.value_or(InstanceDto{});
  }
  // Returns 0 when no notebook is open. An open notebook has a number other than 0, which
  // TheViewIsOnlyGivenForTheSameOpening checks.
  std::uint64_t generation() {
    auto active = handle->lock_active();
    return active ? active->open_generation() : 0;
  }
  // "key=text|num|num2|source" of the instance's metadata, by the shell, on `at` (the open bundle).
  std::string meta(const std::string& id, const fs::path& at = {}) {
    // In SQL, joining text with NULL gives NULL, so coalesce turns missing columns into empty
    // text. A camera has text only and prints as "camera=X1|||exif". Rows come sorted by key:
    // camera, capture_time, geo.
    return test::bundle_cli(
        at.empty() ? bundle : at,
        "SELECT key || '=' || coalesce(value_text, '') || '|' || coalesce(value_num, '') || '|' || "
        "coalesce(value_num2, '') || '|' || source FROM item_meta WHERE source_id = '" +
            id + "' ORDER BY key;");
  }
  // The lines follow the order of the keys given, which must be the order of writing and not the
  // alphabetical order that meta() prints.
  Lines written(const std::string& id, std::initializer_list<std::string> keys) const {
    Lines out;
    for (const auto& k : keys) out.push_back(kWritten + id + " key=" + k + " source=exif");
    return out;
  }
  std::string page;
};

TEST_F(ExifCapture, PlacedPicturesGainWhatTheirExifHolds) {
  open_page();
  test::TempDir files;
  test::write_file(files / "raw.config", raw_gps_config);
  // Runs in the temporary directory, so commands can use bare file names, and reports the command
  // with its output when it fails.
  auto sh = [&](const std::string& cmd) {
    auto r = test::run("cd " + shell_quote(files.path().string()) + " && " + cmd + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
    return r.out;
  };
  sh("/usr/bin/convert -size 16x8 gradient:red-blue base.jpg && /usr/bin/convert -size 16x8 xc:red base.gif");

  // In "full", 10:20:30 at +02:00 becomes 08:20:30Z, and 48 degrees 30 minutes south becomes -(48
  // + 30/60) = -48.5. The model already starts with the make, whatever the case of the letters, so
  // the make is not put in front; "Acme" with "X1" gives "Acme X1", and a blank make gives "X1".
  const struct {
    std::string name;
    std::vector<std::string> exiftool;  // arguments; none: the base file as it is
    std::string ext;
    // A value that cannot be used is left out without costing the others: 29 February 2021 is no
    // date, yet the camera stays. Instant 0 counts as no time, while midnight at -01:00 is 3600
    // and is kept. A latitude with a zero denominator leaves no geo row at all.
    std::string meta;  // as `meta()` prints it
    // These choose which values are also compared with exiftool. They are false where the capture
    // stores nothing, even if exiftool still reads something, as with the epoch 0 file.
    bool has_time, has_geo;
  } cases[] = {
      {"full",
       {"-ExifIFD:DateTimeOriginal=2024:03:05 10:20:30", "-ExifIFD:OffsetTimeOriginal=+02:00",
        "-GPSLatitudeRef#=S", "-GPS:GPSLatitude=48/1 30/1 0/1", "-GPSLongitudeRef#=W",
        "-GPS:GPSLongitude=2/1 15/1 0/1", "-IFD0:Make=Acme", "-IFD0:Model=ACME X1"},
       "jpg",
       "camera=ACME X1|||exif\ncapture_time=2024-03-05T08:20:30Z|1709626830.0||exif\ngeo=|-48.5|-2.25|exif\n",
       true,
       true},
      {"leap",
       {"-ExifIFD:DateTimeOriginal=2020:02:29 10:00:00"},
       "jpg",
       "capture_time=2020-02-29T10:00:00Z|1582970400.0||exif\n",
       true,
       false},
      {"not leap",
       {"-ExifIFD:DateTimeOriginal=2021:02:29 10:00:00", "-IFD0:Make=Acme", "-IFD0:Model=X1"},
       "jpg",
       "camera=Acme X1|||exif\n",
       false,
       false},
      {"epoch 0",
       {"-ExifIFD:DateTimeOriginal=1970:01:01 00:00:00", "-IFD0:Make=   ", "-IFD0:Model=X1"},
       "jpg",
       "camera=X1|||exif\n",
       false,
       false},
      {"epoch 3600",
       {"-ExifIFD:DateTimeOriginal=1970:01:01 00:00:00", "-ExifIFD:OffsetTimeOriginal=-01:00"},
       "jpg",
       "capture_time=1970-01-01T01:00:00Z|3600.0||exif\n",
       true,
       false},
      {"lower-case references",
       {"-GPSLatitudeRef#=s", "-GPS:GPSLatitude=48/1 30/1 0/1", "-GPSLongitudeRef#=e",
        "-GPS:GPSLongitude=2/1 15/1 0/1"},
       "jpg",
       "geo=|-48.5|2.25|exif\n",
       false,
       true},
      {"zero denominator",
       {"-GPSLatitudeRef#=N", "-GPS:GPSLatitude=48 inf 0", "-GPSLongitudeRef#=E", "-GPS:GPSLongitude=2/1"},
       "jpg",
       "",
       false,
       false},
      {"jpeg without exif", {}, "jpg", "", false, false},
      {"gif", {}, "gif", "", false, false},
  };

  // One exiftool run writes every file (-execute between them), one more reads them all back:
  // the instant (with its offset, else as UTC) and the signed coordinates, by file name.
  std::string arg_file;
  std::string names;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Files are named by index, such as f0.jpg, because case names contain spaces and the reading
    // step splits its lines at spaces.
    const std::string file = "f" + std::to_string(i) + "." + cases[i].ext;
    fs::copy_file(files / ("base." + cases[i].ext), files / file);
    names += " " + file;
    // A case without arguments gets no block in the argument file, but its name is already in the
    // list, so it is still read back.
    if (cases[i].exiftool.empty()) continue;
    for (const auto& a : cases[i].exiftool) arg_file += a + "\n";
    // Each block is the tag arguments, then the file name, then -execute, which makes exiftool
    // process that file before it reads the next block.
    arg_file += file + "\n-execute\n";
  }
  test::write_file(files / "args", arg_file);
  // exiftool accepts -config only as its first argument. Without this configuration the bare
  // rationals could not be written as given.
  sh("exiftool -config raw.config -q -q -m -overwrite_original -@ args");
  std::map<std::string, std::string> theirs;
  {
    // "-d %s" prints times as epoch seconds, and TZ=UTC makes a time without an offset count as
    // UTC, as the capture does. The "#" asks for plain signed numbers instead of degrees and
    // minutes. A missing value becomes "-", so the columns keep their places.
    std::istringstream lines(
        sh("TZ=UTC exiftool -q -j -d %s -Composite:SubSecDateTimeOriginal "
           "-ExifIFD:DateTimeOriginal -Composite:GPSLatitude# -Composite:GPSLongitude#" +
           names +
           " | jq -r '.[] | [.SourceFile, (.SubSecDateTimeOriginal // .DateTimeOriginal // \"-\"), "
           "(.GPSLatitude // \"-\"), (.GPSLongitude // \"-\")] | map(tostring) | join(\" \")'"));
    // A line such as "f0.jpg 1709626830 -48.5 -2.25" is split at its first space: the file name
    // becomes the key and the rest the value.
    for (std::string line; std::getline(lines, line);)
      theirs[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
  }

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = "f" + std::to_string(i) + "." + c.ext;
    // Cleared for each case, so the events compared below belong to this picture alone.
    captured.clear();
    const InstanceDto pic = place(store_blob(test::read_file(files / file)));
    EXPECT_EQ(pic.kind, "picture");
    EXPECT_EQ(meta(pic.id), c.meta);
    Lines expected;
    // The keys are listed in the order the capture writes them, and only those present in the
    // expected rows count. A case with no rows therefore also demands that no event was logged.
    for (const std::string key : {"capture_time", "geo", "camera"})
      if (c.meta.find(key + "=") != std::string::npos)
        expected.push_back(kWritten + pic.id + " key=" + key + " source=exif");
    EXPECT_EQ(tag_events(), expected);

    const std::string& exiftool = theirs[file];
    if (c.has_time) {
      // The number is stored as a real and would print as 1709626830.0, so it is cast to match
      // exiftool's whole seconds.
      EXPECT_EQ(cli("SELECT CAST(value_num AS INTEGER) FROM item_meta WHERE key = 'capture_time' AND "
                    "source_id = '" +
                    pic.id + "';"),
                exiftool.substr(0, exiftool.find(' ')) + "\n");
    }
    if (c.has_geo) {
      // Skips the time column. For the lower-case references that column is "-", so "- -48.5 2.25"
      // leaves "-48.5 2.25".
      EXPECT_EQ(
          cli("SELECT value_num || ' ' || value_num2 FROM item_meta WHERE key = 'geo' AND source_id = '" +
              pic.id + "';"),
          exiftool.substr(exiftool.find(' ') + 1) + "\n");
    }
  }
  EXPECT_EQ(judge_index("source_kind = 'meta'"), "");
}

TEST_F(ExifCapture, ReaderFailuresAndUnreadableBlobsAreRecorded) {
  open_page();
  const std::string hash = store_blob("not a picture");
  const std::string id = item_id('b', 1);
  // Added with a fixed id, so the expected events can be written out and the capture can be called
  // directly with a chosen reader or hash.
  instance(id, page, "picture");
  auto view = view_of_open_notebook(*handle, generation());
  ASSERT_TRUE(view);
  captured.clear();
  capture_exif_meta(*handle, *view, id, hash,
                    {[](auto) -> std::optional<exif::Values> { throw std::runtime_error("bad"); }, {}});
  // An int is not a std::exception, so this passes only if the capture catches anything thrown,
  // not just the standard types.
  capture_exif_meta(*handle, *view, id, hash, {[](auto) -> std::optional<exif::Values> { throw 7; }, {}});
  // 64 hex digits under which nothing was stored, then text that has no such form. Both end with
  // the same reason, before a reader has any bytes to look at.
  capture_exif_meta(*handle, *view, id, std::string(64, 'e'));
  capture_exif_meta(*handle, *view, id, "not a hash");
  // The real reader on bytes that are no picture: nothing, quietly.
  capture_exif_meta(*handle, *view, id, hash);
  // Five calls give four events, since the last call finds nothing and logs nothing. The key is
  // "-" because each failure comes before there is a value to name.
  EXPECT_EQ(tag_events(), (Lines{kMetaSetFailed + id + " key=- source=exif reason=exif_parser_panicked",
                                 kMetaSetFailed + id + " key=- source=exif reason=exif_parser_panicked",
                                 kMetaSetFailed + id + " key=- source=exif reason=blob_read_failed",
                                 kMetaSetFailed + id + " key=- source=exif reason=blob_read_failed"}));
  EXPECT_EQ(meta(id), "");
}

TEST_F(ExifCapture, ReadOnlyNotebookRefusesEachValue) {
  open_page();
  // The blob and the instance must go in now, while the notebook still accepts writes.
  const std::string hash = store_blob("bytes");
  const std::string id = item_id('b', 1);
  instance(id, page, "picture");
  ASSERT_TRUE(shutdown());
  // Changed while the notebook is closed, so that the next opening finds this version and refuses
  // writes.
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  // The view has to be fetched after the reopening, because one from the earlier opening would no
  // longer match.
  auto view = view_of_open_notebook(*handle, generation());
  ASSERT_TRUE(view);
  captured.clear();
  capture_exif_meta(*handle, *view, id, hash, {[](auto) { return std::optional(three_values()); }, {}});
  // One event for each of the three values: a refused write does not stop the capture from trying
  // the next.
  EXPECT_EQ(tag_events(),
            (Lines{kMetaSetFailed + id + " key=capture_time source=exif reason=meta_write_failed",
                   kMetaSetFailed + id + " key=geo source=exif reason=meta_write_failed",
                   kMetaSetFailed + id + " key=camera source=exif reason=meta_write_failed"}));
  EXPECT_EQ(meta(id), "");
}

TEST_F(ExifCapture, AnInstanceDeletedBetweenTwoValuesEndsTheCaptureQuietly) {
  open_page();
  const std::string hash = store_blob("bytes");
  const std::string id = item_id('b', 1), other = item_id('b', 2);
  instance(id, page, "picture");
  instance(other, page, "picture");
  auto view = view_of_open_notebook(*handle, generation());
  ASSERT_TRUE(view);
  captured.clear();
  // The second member is called with a key just before that value is written. Deleting at "geo"
  // therefore falls after capture_time was stored and before geo, which the one purged meta row
  // confirms.
  ExifCaptureOptions options{[](auto) { return std::optional(three_values()); },
                             [&](std::string_view key) {
                               if (key == "geo") {
                                 // The deletion works on the same notebook from inside the hook,
                                 // so the capture must not be holding the notebook's lock while it
                                 // calls the hook.
                                 ASSERT_TRUE(instance_dispatch::delete_instance(*handle, {id}));
                               }
                             }};
  capture_exif_meta(*handle, *view, id, hash, options);
  // The first value went in and was purged with the instance; nothing was written after it.
  EXPECT_EQ(tag_events(),
            (Lines{kWritten + id + " key=capture_time source=exif",
                   "quillstow.tag_mutation tag_items_purged items=1 tag_rows=0 meta_rows=1 index_rows=0"}));
  // Counts the rows of every instance, so it also shows that nothing was written to the other
  // picture by mistake.
  EXPECT_EQ(cli("SELECT count(*) FROM item_meta;"), "0\n");
  // The same capture on an instance that stays writes all three.
  captured.clear();
  // The same reader with an empty hook, so the deletion is the only thing that differs from the
  // capture above.
  capture_exif_meta(*handle, *view, other, hash, {options.reader, {}});
  EXPECT_EQ(tag_events(), written(other, {"capture_time", "geo", "camera"}));
  EXPECT_EQ(
      meta(other),
      "camera=Acme X1|||exif\ncapture_time=2024-03-05T08:20:30Z|1709626830.0||exif\ngeo=|-48.5|2.25|exif\n");
  EXPECT_EQ(judge_index("source_kind = 'meta'"), "");
}

TEST_F(ExifCapture, ANotebookSwitchedByAnotherThreadGetsNothingMore) {
  open_page("Old.quillstow");
  const fs::path old_bundle = bundle;
  const std::string hash = store_blob("bytes");
  const std::string id = item_id('b', 1);
  instance(id, page, "picture");
  // The next notebook is a copy holding the same instance: only the opening tells them apart.
  const fs::path next = dir / "Next.quillstow";
  // Copied before the capture starts, so the copy holds the instance but no metadata.
  ASSERT_EQ(
      test::run("cp -a " + shell_quote(old_bundle.string()) + " " + shell_quote(next.string())).exit_code, 0);
  // Without this row in the copy, the capture could stop merely because the instance is missing,
  // and the test would prove nothing about the switch.
  ASSERT_EQ(test::bundle_cli(next, "SELECT count(*) FROM canvas_instances WHERE id = '" + id + "';"), "1\n");
  auto view = view_of_open_notebook(*handle, generation());
  ASSERT_TRUE(view);
  captured.clear();
  capture_exif_meta(*handle, *view, id, hash,
                    {[](auto) { return std::optional(three_values()); },
                     [&](std::string_view key) {
                       if (key != "geo") return;
                       // Joined inside the hook, so the switch is complete before geo is tried.
                       // The join could not return if the capture held a lock that the opening
                       // needs.
                       std::thread other([&] { ASSERT_TRUE(open(next)); });
                       other.join();
                     }});
  EXPECT_EQ(open_root(), fs::canonical(next));
  // Neither geo nor camera appears, and there is no failure event either: a switched notebook ends
  // the capture quietly.
  EXPECT_EQ(tag_events(), written(id, {"capture_time"}));
  // The old bundle, its lock released, holds only what was written while it was open.
  ASSERT_TRUE(test::lock_is_free(old_bundle));
  EXPECT_EQ(meta(id, old_bundle), "capture_time=2024-03-05T08:20:30Z|1709626830.0||exif\n");
  EXPECT_EQ(meta(id, next), "");
}

TEST_F(ExifCapture, TheViewIsOnlyGivenForTheSameOpening) {
  open_page();
  const std::uint64_t first = generation();
  // Rules out 0, the value the helper gives when nothing is open, so the checks below use a real
  // opening.
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(view_of_open_notebook(*handle, first));
  // Closing and reopening the very same bundle is another opening.
  ASSERT_TRUE(shutdown());
  // Nothing is open here, so the remembered number finds no notebook.
  EXPECT_FALSE(view_of_open_notebook(*handle, first));
  ASSERT_TRUE(open(bundle));
  EXPECT_NE(generation(), first);
  // The path is the same, but the number from before the shutdown stays refused. A capture begun
  // earlier cannot carry on in the reopened notebook.
  EXPECT_FALSE(view_of_open_notebook(*handle, first));
  auto view = view_of_open_notebook(*handle, generation());
  ASSERT_TRUE(view);
  // The view's blob folder lies under the resolved bundle path, not the path as it was typed.
  EXPECT_EQ(view->blobs, fs::canonical(bundle) / "blobs");
}

}  // namespace
}  // namespace quillstow::tag_dispatch
