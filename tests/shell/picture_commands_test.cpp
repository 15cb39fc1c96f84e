// The picture commands through the real dispatcher: fixtures written by ImageMagick, cwebp and
// avifenc imported after a window drop or through the scripted open dialog, their sizes judged by
// identify and the bytes read back judged by cmp and sha256sum, and the four-read cap held while
// replies are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audit/capture.hpp"
#include "command_judges.hpp"
#include "commands/picture_tasks.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "json/writer.hpp"
#include "page_finds.hpp"
#include "png_of_size.hpp"
#include "shell/test_application.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

using test::json_text;

using test::jq_raw;

// Imports pictures into an open notebook, reads them back, and judges sizes, hashes and bytes with
// outside tools. A picture comes in by a window drop followed by add_photo, which uses the drop
// up, or by pick_photo with a dialog answer scripted beforehand. Both give a SHA-256, which
// get_blob_bytes takes to return the bytes. The fixture also captures audit events, and tests
// clear them before a step whose events they judge. The last test stops replies in the
// on_reply_built hook to fill the four read slots; refused reads must then answer with the text
// here, JSON quotes included.
const std::string busy = "\"get_blob_bytes busy\"";

class PictureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(book);
    const auto r = t.call("open_or_create_notebook", R"({"req":{"path":)" + json_text(book.string()) + "}}");
    ASSERT_TRUE(r.ok) << r.json;
  }
  // The output path is added as the last argument, so a command must end where its tool expects
  // that path, as the cwebp one ends in `-o`. The check is an EXPECT because GoogleTest's ASSERT
  // macros cannot be used in a function that returns a value.
  fs::path made(const std::string& name, const std::string& command) {
    const fs::path p = dir / name;
    const auto r = run(command + " " + shell_quote(p.string()) + " 2>&1");
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
    return p;
  }
  // ImageMagick picks the format from the suffix of the name, so "a.gif" and "a.jpg" need no
  // format option.
  fs::path magick(const std::string& name, const std::string& args) {
    return made(name, "/usr/bin/convert " + args);
  }
  void drop(const fs::path& p) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::drag_drop;
    event.paths = {p.string()};
    // The lambda holds the local event by reference, so on_main must have run it before drop
    // returns. The tests count on that too, calling add straight afterwards.
    t.on_main([&] { t.app().on_window_event(event); });
  }
  commands::Answer add(const fs::path& p) {
    return t.call("add_photo", R"({"req":{"path":)" + json_text(p.string()) + "}}");
  }
  commands::Answer read(const std::string& hash) {
    // The hash goes into the JSON unescaped, which suits the letters and digits used here.
    return t.call("get_blob_bytes", R"({"req":{"sha256":")" + hash + R"("}})");
  }
  // The reply's bytes written to a file; the reply's mime.
  std::string write_back(const std::string& reply, const fs::path& out) {
    // The reply travels on standard input and the path as an argument. Python's bytes() raises on
    // a number outside 0 to 255, so a bad array cannot pass unnoticed, and print adds no newline,
    // so the mime can be compared as it is.
    return run("python3 -c 'import json,sys; d=json.load(sys.stdin); "
               "open(sys.argv[1],\"wb\").write(bytes(d[\"bytes\"])); "
               "print(d[\"mime\"], end=\"\")' " +
                   shell_quote(out.string()),
               reply)
        .out;
  }
  std::vector<std::string> blob_events() {
    std::vector<std::string> out;
    for (const auto& e : captured.events()) {
      // Both fields are dereferenced unchecked, so each event of this target must carry op and
      // fields.
      if (e.target == "quillstow.blob_mutation") out.push_back(*e.field("op") + " " + *e.field("fields"));
    }
    return out;
  }
  // This is the application's own counter, the one the commands take their slots from, so a slot
  // taken by a test counts against them.
  GetBlobBytesInFlight& in_flight() { return *t.app().states().get<GetBlobBytesInFlight>(); }

  // The order of the members matters: book is built from dir, and destruction runs backwards, so
  // the subscriber and the application are gone before the folder is.
  test::TempDir dir;
  fs::path book = dir / "Pictures.quillstow";
  test::TestApplication t;
  audit::CapturingSubscriber captured;
};

TEST_F(PictureCommands, DroppedPicturesComeBackByteForByte) {
  const fs::path rgb = magick("rgb.png", "-size 37x21 gradient:red-blue");
  const struct {
    fs::path file;
    std::string mime;
  } cases[] = {
      {rgb, "image/png"},
      {magick("a.gif", "-size 30x20 gradient:red-blue"), "image/gif"},
      {magick("a.jpg", "-size 64x48 plasma:fractal"), "image/jpeg"},
      {made("a.webp", "cwebp -quiet -q 70 " + shell_quote(rgb.string()) + " -o"), "image/webp"},
      {made("a.avif", "avifenc -s 10 " + shell_quote(rgb.string())), "image/avif"},
  };
  for (const auto& c : cases) {
    drop(c.file);
    const auto r = add(c.file);
    ASSERT_TRUE(r.ok) << c.mime << r.json;
    // The raw string needs its x delimiter because the jq text itself contains )" and would
    // otherwise end there.
    EXPECT_EQ(jq_raw(R"x("\(.intrinsic_width) \(.intrinsic_height)")x", r.json),
              run("identify -ping -format '%w %h' " + shell_quote(c.file.string()) + " 2>/dev/null").out);
    const std::string hash = jq_raw(".blob_sha256", r.json);
    // sha256sum prints 64 hex digits and then the file name, hence the cut. Matching the hash of
    // the source file shows that the picture is stored unaltered.
    EXPECT_EQ(hash, run("sha256sum " + shell_quote(c.file.string())).out.substr(0, 64));
    EXPECT_EQ(jq_raw(".mime", r.json), c.mime);
    const auto bytes = read(hash);
    ASSERT_TRUE(bytes.ok) << bytes.json.substr(0, 200);
    // The prefix keeps the copy from overwriting the original it is compared with.
    const fs::path back = dir / ("back-" + c.file.filename().string());
    EXPECT_EQ(write_back(bytes.json, back), c.mime);
    EXPECT_EQ(run("cmp " + shell_quote(c.file.string()) + " " + shell_quote(back.string())).exit_code, 0)
        << c.mime;
    // The one drop was used up by the import.
    EXPECT_EQ(add(c.file).json, "\"photo not from a drop event\"");
  }
  // A PNG reply starts as every PNG does.
  const std::string png = read(run("sha256sum " + shell_quote(rgb.string())).out.substr(0, 64)).json;
  // The eight numbers are the PNG signature, and the two checks together also pin that bytes comes
  // before mime.
  EXPECT_TRUE(png.starts_with(R"({"bytes":[137,80,78,71,13,10,26,10,)")) << png.substr(0, 40);
  EXPECT_TRUE(png.ends_with(R"(],"mime":"image/png"})"));
}

TEST_F(PictureCommands, RefusedFilesAndHashes) {
  // The name says PNG and the content does not, so the refusal must come from looking at the
  // bytes.
  const fs::path text = dir / "text.png";
  test::write_file(text, "just words, no picture\n");
  const fs::path empty = dir / "empty.png";
  test::write_file(empty, "");
  const fs::path real = magick("real.png", "-size 4x4 xc:red");
  const fs::path link = dir / "link.png";
  fs::create_symlink(real, link);
  // A picture of 16385 by 1 has few pixels in all, so this case tests the long side and not the
  // area.
  const fs::path wide = dir / "wide.png";
  ASSERT_EQ(test::write_png_of_size(wide, 16385, 1).exit_code, 0);
  // identify refuses a picture this wide; file(1) reads its header.
  EXPECT_NE(run("file -b " + shell_quote(wide.string())).out.find("16385 x 1"), std::string::npos);
  const std::pair<fs::path, std::string> cases[] = {
      {text, "photo rejected: sniff_failed"},
      {empty, "photo rejected: empty_file"},
      {wide, "photo rejected: pixel_bomb"},
  };
  for (const auto& [file, answer] : cases) {
    drop(file);
    EXPECT_EQ(add(file).json, json_text(answer)) << file;
  }
  // A dropped link stands for its target.
  drop(link);
  // Drop and import both name the link, yet the hash is that of real.png.
  EXPECT_EQ(jq_raw(".blob_sha256", add(link).json),
            run("sha256sum " + shell_quote(real.string())).out.substr(0, 64));
  EXPECT_EQ(add(magick("never-dropped.png", "-size 4x4 xc:blue")).json, "\"photo not from a drop event\"");
  // One hash has the right length but capitals, one is a digit short and one a digit long, so each
  // breaks a single rule.
  for (const std::string& hash : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a')}) {
    EXPECT_EQ(read(hash).json, "\"invalid blob hash\"") << hash;
  }
  // A blank document is a blob, but no picture.
  const std::string page = "00000000-0000-4000-8000-000000000001";
  // The page is written straight into the database under the root node, to give the document
  // created next a page to belong to.
  run("sqlite3 " + shell_quote((book / "notebook.db").string()) +
      " \"INSERT INTO nodes(id, kind, parent_id, name, position, created_at, updated_at) SELECT '" + page +
      "', 'page', id, 'P', 'p', 1000, 1000 FROM nodes WHERE parent_id IS NULL;\"");
  const auto doc = t.call("create_rich_text_instance",
                          R"({"req":{"page_id":")" + page +
                              R"(","x":0,"y":0,"width":9,"height":9,"z_index":0,"settings":"{}"}})");
  ASSERT_TRUE(doc.ok) << doc.json;
  // source_hash is well formed and names a stored blob, so the read gets past the hash check and
  // is refused for the content.
  EXPECT_EQ(read(jq_raw(".source_hash", doc.json)).json, "\"blob_unreadable\"");
  // The refused reads must have given their slots back, or later reads would run into the cap.
  EXPECT_EQ(in_flight().in_flight(), 0u);
}

TEST_F(PictureCommands, PickedThroughTheDialog) {
  // No paths stands for a cancelled dialog. The command answers null as a success, and the
  // cancelling is still recorded.
  t.answer_next_dialog(std::nullopt);
  EXPECT_EQ(t.call("pick_photo").json, "null");
  EXPECT_EQ(blob_events(),
            (std::vector<std::string>{"file_dialog_cancelled kind=picture source=file_dialog"}));

  captured.clear();
  t.answer_next_dialog(std::vector<fs::path>{"https://example.com/a.png"});
  EXPECT_EQ(t.call("pick_photo").json, "\"invalid picked path\"");
  EXPECT_TRUE(blob_events().empty());

  const fs::path png = magick("picked.png", "-size 12x7 gradient:red-blue");
  const std::string hash = run("sha256sum " + shell_quote(png.string())).out.substr(0, 64);
  // The same file is picked twice: the first import stores it, and the second finds it there and
  // reports deduped as true. Neither needs a drop.
  for (const char* deduped : {"false", "true"}) {
    captured.clear();
    t.answer_next_dialog(std::vector<fs::path>{png});
    const auto r = t.call("pick_photo");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(jq_raw("[.blob_sha256, .intrinsic_width, .deduped] | join(\" \")", r.json),
              hash + " 12 " + deduped);
    EXPECT_EQ(jq_raw("keys_unsorted | join(\",\")", r.json),
              "blob_sha256,size_bytes,mime,intrinsic_width,intrinsic_height,deduped");
    const auto events = blob_events();
    ASSERT_FALSE(events.empty());
    // Other events may come first, but the pick must be recorded last, tagged with the first 8
    // characters of the hash.
    EXPECT_EQ(events.back(),
              "file_dialog_picked kind=picture source=file_dialog correlator=" + hash.substr(0, 8));
  }

  captured.clear();
  const fs::path text = dir / "notes.png";
  test::write_file(text, "plain text\n");
  t.answer_next_dialog(std::vector<fs::path>{text});
  EXPECT_EQ(t.call("pick_photo").json, "\"photo rejected: sniff_failed\"");
  for (const auto& e : blob_events()) EXPECT_FALSE(e.starts_with("file_dialog_picked")) << e;
}

// The command pool has four workers: three reads are held while their replies are written and the
// test holds the fourth slot itself, so one worker stays free for the reads that are refused.
TEST_F(PictureCommands, FourReadsAndRepliesAtMost) {
  const fs::path png = magick("cap.png", "-size 20x20 gradient:red-blue");
  drop(png);
  const std::string hash = jq_raw(".blob_sha256", add(png).json);

  std::mutex m;
  std::condition_variable changed;
  unsigned held = 0;
  bool release = false;
  std::uint32_t most = 0;
  // Runs on the worker threads while a reply still holds its slot. Waiting lets go of the mutex,
  // so the next worker can enter and be counted. The hook refers to locals of this test, so it has
  // to be cleared before they go.
  in_flight().on_reply_built = [&] {
    std::unique_lock lock(m);
    ++held;
    most = std::max(most, in_flight().in_flight());
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  // The test's own slot leaves three for the eight reads, so three are held and 8 - 3 = 5 are
  // refused.
  auto own = in_flight().try_admit();
  ASSERT_TRUE(own);
  captured.clear();
  std::vector<std::future<commands::Answer>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(t.start("get_blob_bytes", R"({"req":{"sha256":")" + hash + R"("}})"));
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return held == 3; });
  }
  // The five others are refused while the three replies are held; wait for their answers.
  const auto ready = [&] {
    // wait_for with zero seconds only looks at a future and leaves its answer to be taken by get()
    // later.
    return std::ranges::count_if(
        calls, [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  };
  while (ready() < 5) std::this_thread::yield();
  EXPECT_EQ(in_flight().in_flight(), 4u);
  {
    // The flag is set under the mutex so that no worker can test it, miss the notification and
    // then sleep on.
    std::lock_guard lock(m);
    release = true;
  }
  changed.notify_all();
  std::vector<std::string> answers;
  for (auto& f : calls) answers.push_back(f.get().json);
  in_flight().on_reply_built = nullptr;
  EXPECT_EQ(std::ranges::count(answers, busy), 5);
  EXPECT_TRUE(test::page_finds("BLOB_BUSY", busy));
  EXPECT_EQ(
      std::ranges::count_if(answers, [](const std::string& a) { return a.starts_with(R"({"bytes":[)"); }), 3);
  // The highest count seen inside the hook: three replies plus the test's own slot.
  EXPECT_EQ(most, 4u);
  std::size_t throttled = 0;
  for (const auto& e : captured.events()) throttled += e.field("op") == "get_blob_bytes_throttled";
  EXPECT_EQ(throttled, 5u);
  // The test's slot must be given back first, or the count could not fall below 1.
  own.reset();
  // An answer is ready as soon as its text is handed over; the task lets its slot go just after.
  for (int i = 0; i < 60000 && in_flight().in_flight() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(in_flight().in_flight(), 0u);
  EXPECT_TRUE(read(hash).ok);

  // Without a notebook the count also comes back to 0.
  ASSERT_EQ(
      t.call("record_shutdown", R"({"req":{"flush_ok":true,"failed_stores":0,"timed_out":false}})").json,
      "true");
  // The hash was readable a moment ago, so the closed notebook is what turns the read down.
  EXPECT_EQ(read(hash).json, "\"no active notebook\"");
  EXPECT_EQ(in_flight().in_flight(), 0u);
}

}  // namespace
}  // namespace quillstow
