// The sketch and rich-text document bodies: the caps decided before the notebook is looked at,
// the shared blank blobs (named as sha256sum names them), the atomic sketch creation and the
// undone rich-text seed, the heading seed, saves on the wrong kind and strokes on a picture, the
// search rows of a save (judged by the shell's view), and a read-only notebook left untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appdata/settings.hpp"
#include "dispatch/rich_text_dispatch.hpp"
#include "dispatch/sketch_dispatch.hpp"
#include "tag_fixture.hpp"

namespace quillstow {
namespace {

using test::item_id;
using test::Lines;
using test::text_of;
namespace fs = std::filesystem;

// Both texts end in a space because the event's fields are appended to them directly.
const std::string kCreated = "quillstow.instance_mutation instance_created ";
const std::string kUpdated = "quillstow.instance_mutation instance_updated ";

// The whole line of a refused operation. For "wrong_kind" it reads
// "quillstow.instance_mutation_failed instance_rejected reason=wrong_kind".
std::string rejection(const std::string& reason) {
  return "quillstow.instance_mutation_failed instance_rejected reason=" + reason;
}

// What sha256sum names the bytes.
std::string sha256sum_of(std::string_view bytes) {
  // printf %s adds no line break, so the digest covers exactly the given bytes. The first 64
  // characters of the output are the digest; the file name follows.
  auto r = test::run("printf %s " + test::shell_quote(bytes) + " | sha256sum");
  EXPECT_EQ(r.exit_code, 0);
  return r.out.substr(0, 64);
}

// Fixture for the document tests. open_page() has to come before the request builders where a real
// page is needed, since they read `page`.
class DocumentBodies : public test::TagNotebook {
 protected:
  void open_page() {
    open_tags("Documents.quillstow");
    page = item_id('a', 1);
    node(page, "page", root, "P");
  }
  // An empty id stands for the fixture's page; a test passes its own id to aim at a page that does
  // not exist.
  command_dto::CreateSketchInstanceRequest sketch_request(std::string page_id = {}) const {
    return {{page_id.empty() ? page : page_id, 1, 2, 30, 40, 0, "{}"}};
  }
  command_dto::CreateRichTextInstanceRequest rich_request(bool page_opening = false) const {
    return {{page, 1, 2, 30, 40, 0, "{}"}, page_opening};
  }
  // A failed creation is recorded as a test failure and gives an empty record, so the caller never
  // reads the value of an error.
  InstanceDto sketch() {
    auto made = sketch_dispatch::create_sketch_instance(*handle, sketch_request());
    EXPECT_TRUE(made) << made.error();
    return made.value_or(InstanceDto{});
  }
  InstanceDto rich_text(bool page_opening = false) {
    auto made = rich_text_dispatch::create_rich_text_instance(*handle, rich_request(page_opening));
    EXPECT_TRUE(made) << made.error();
    return made.value_or(InstanceDto{});
  }
  // Streams without a target of their own arrive on the catch-all targets, their name in `stream`.
  Lines instance_events() const {
    Lines out;
    // Keeps the order of capture, so comparing with a list also checks the order of events. The
    // stream prefix covers refusals too, whose stream name only adds "_failed".
    for (const auto& e : captured.events()) {
      const std::string stream = e.field("stream").value_or("");
      if (e.target.starts_with("quillstow.audit") && stream.starts_with("quillstow.instance_mutation"))
        out.push_back(stream + " " + e.field("op").value_or("") + " " + e.field("fields").value_or(""));
    }
    return out;
  }
  // The `blobs` folder as find lists it, with each file's digest.
  std::string blob_listing() {
    // Lists folders and files by name and then each file's digest, so an added, removed, renamed
    // or rewritten blob changes the text.
    auto r = test::run("cd " + test::shell_quote(bundle.string()) +
                       " && find blobs | sort && find blobs -type f -exec sha256sum {} + | sort");
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
  }
  // Whole rows in a fixed order, so two equal texts mean that none of these four tables changed.
  std::string doc_tables() {
    return cli(
        "SELECT * FROM blobs ORDER BY hash; SELECT * FROM canvas_instances ORDER BY id;"
        "SELECT * FROM sketch_instances ORDER BY instance_id; SELECT * FROM rich_text_instances ORDER BY "
        "instance_id;");
  }

  std::string page;
};

TEST_F(DocumentBodies, CapsAreDecidedBeforeTheNotebookIsLookedAt) {
  // No notebook open: one byte over a cap is refused with its event, at the cap the frame answers.
  page = "p";
  // Together with the next string this brackets the cap: 8388608 bytes must pass the size check
  // and 8388609 must not.
  const std::string at_cap(instance_dispatch::max_doc_bytes, 'x');
  const std::string over_cap(instance_dispatch::max_doc_bytes + 1, 'x');
  // The calls run while this array is built, from top to bottom, so their events are already
  // captured in row order when the loop below starts.
  const struct {
    std::string reply;
    std::string message;
    std::string reason;
  } cases[] = {
      {text_of(sketch_dispatch::set_sketch_instance_doc(*handle, {"i", over_cap})),
       "sketch doc exceeds 8388608 byte cap", "payload_too_large"},
      {text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {"i", over_cap})),
       "rich_text doc exceeds 8388608 byte cap", "payload_too_large"},
      {text_of(
           sketch_dispatch::create_sketch_instance(*handle, {page, 0, 0, 1, 1, 0, std::string(65537, 's')})),
       "instance settings exceed 65536 byte cap", "payload_too_large"},
      {text_of(rich_text_dispatch::create_rich_text_instance(*handle, {page, 0, 0, 0, 1, 0, "{}", false})),
       "instance width/height must be > 0", "invalid_geometry"},
      {text_of(sketch_dispatch::create_sketch_instance(*handle, {page, 0, 0, 1, -5, 0, "{}"})),
       "instance width/height must be > 0", "invalid_geometry"},
  };
  // Collects one refusal per row. Comparing the full list afterwards also catches a call that
  // recorded two events or none.
  Lines expected;
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply, c.message);
    expected.push_back(rejection(c.reason));
  }
  EXPECT_EQ(instance_events(), expected);
  captured.clear();
  // At the cap the answer changes to the missing notebook, which shows that the size check let the
  // document through.
  EXPECT_EQ(text_of(sketch_dispatch::set_sketch_instance_doc(*handle, {"i", at_cap})), "no active notebook");
  EXPECT_EQ(text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {"i", at_cap})),
            "no active notebook");
  EXPECT_EQ(text_of(sketch_dispatch::create_sketch_instance(*handle,
                                                            {page, 0, 0, 1, 1, 0, std::string(65536, 's')})),
            "no active notebook");
  EXPECT_EQ(text_of(sketch_dispatch::get_sketch_instance(*handle, {"i"})), "no active notebook");
  // Finding no open notebook is answered without an event, unlike the refusals above.
  EXPECT_EQ(instance_events(), Lines{});
}

TEST_F(DocumentBodies, SketchCanvasesShareOneBlankBlobAndStartBlank) {
  open_page();
  // Drops whatever events opening the notebook and adding the page recorded.
  captured.clear();
  const InstanceDto first = sketch();
  const InstanceDto second = sketch();
  // The blob of a blank sketch holds a fixed text, not the document, so every blank sketch gets
  // the same hash.
  const std::string blank = sha256sum_of("plinset:sketch:blank:v1");
  EXPECT_EQ(first.source_hash, blank);
  EXPECT_EQ(second.source_hash, blank);
  EXPECT_EQ(first.kind, "sketch");
  EXPECT_EQ(first.settings, "{}");
  // The event names the page, the kind and 8 digits of the hash but not the instance, so the two
  // creations give identical lines.
  EXPECT_EQ(instance_events(),
            Lines(2, kCreated + "page_id=" + page + " kind=sketch sha256_prefix=" + blank.substr(0, 8)));
  // One blob row, one file holding the 23 bytes, and both canvases with their blank documents.
  EXPECT_EQ(cli("SELECT hash, size_bytes FROM blobs WHERE hash = '" + blank + "';"), blank + "|23\n");
  // The path is built from the hash itself: one that starts with "abcd" lies in
  // blobs/sha256/ab/cd, under its full name with ".bin".
  EXPECT_EQ(
      test::read_file(bundle / "blobs/sha256" / blank.substr(0, 2) / blank.substr(2, 2) / (blank + ".bin")),
      "plinset:sketch:blank:v1");
  // The query sorts by id and the ids are not known beforehand, so the smaller one is expected on
  // the first line.
  EXPECT_EQ(cli("SELECT instance_id, data, schema_version FROM sketch_instances ORDER BY instance_id;"),
            std::min(first.id, second.id) + R"(|{"v":1,"strokes":[]}|1)" + "\n" +
                std::max(first.id, second.id) + R"(|{"v":1,"strokes":[]}|1)" + "\n");
  auto doc = sketch_dispatch::get_sketch_instance(*handle, {first.id});
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, (instance_dispatch::DocReply{R"({"v":1,"strokes":[]})", 1}));
  // A document of exactly the cap is saved whole.
  const std::string big =
      R"({"v":1,"strokes":[")" + std::string(instance_dispatch::max_doc_bytes - 22, 'q') + R"("]})";
  // The text before the run of q has 19 bytes and the text after it 3, which makes the 22
  // subtracted above. This check stops the test if that sum ever goes wrong.
  ASSERT_EQ(big.size(), instance_dispatch::max_doc_bytes);
  captured.clear();
  ASSERT_TRUE(sketch_dispatch::set_sketch_instance_doc(*handle, {first.id, big}));
  EXPECT_EQ(instance_events(), Lines{kUpdated + "instance_id=" + first.id + " kind=sketch"});
  // The document is plain ASCII, so the number of characters the shell counts equals the number of
  // bytes.
  EXPECT_EQ(cli("SELECT length(data) FROM sketch_instances WHERE instance_id = '" + first.id + "';"),
            "8388608\n");
  EXPECT_EQ(sketch_dispatch::get_sketch_instance(*handle, {first.id}).value().data, big);
}

TEST_F(DocumentBodies, SketchCreationIsOneTransaction) {
  open_page();
  captured.clear();
  EXPECT_EQ(text_of(sketch_dispatch::create_sketch_instance(*handle, sketch_request("missing"))),
            "node not found: missing");
  // A document that cannot be seeded takes the new row with it.
  exec(
      "CREATE TEMP TRIGGER no_sketch BEFORE INSERT ON sketch_instances BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  // The trigger aborts the insert of the document. The answer is the general one and does not pass
  // on the trigger's own text.
  EXPECT_EQ(text_of(sketch_dispatch::create_sketch_instance(*handle, sketch_request())),
            "internal: instance operation failed");
  exec("DROP TRIGGER no_sketch;");
  // One event for each refused creation, in order: the missing page first, then the failed seed.
  EXPECT_EQ(instance_events(), (Lines{rejection("page_missing"), rejection("internal")}));
  // The canvas row is gone along with its document, so a sketch never exists without one.
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances; SELECT count(*) FROM sketch_instances;"), "0\n0\n");
  // The blank blob stays once stored; nothing references it.
  EXPECT_EQ(cli("SELECT count(*) FROM blobs;"), "1\n");
}

TEST_F(DocumentBodies, SavesCheckTheKindAndStrokesMayGoOnAPicture) {
  open_page();
  const InstanceDto drawing = sketch();
  const InstanceDto note = rich_text();
  const std::string picture = item_id('b', 7);
  // Put in by the fixture, not by a creation call, so the picture has no strokes document yet.
  instance(picture, page, "picture");
  captured.clear();

  // A picture without strokes reads as not found. The save that follows creates its document, and
  // from then on it reads like a sketch.
  EXPECT_EQ(text_of(sketch_dispatch::get_sketch_instance(*handle, {picture})), "sketch doc not found");
  ASSERT_TRUE(sketch_dispatch::set_sketch_instance_doc(*handle, {picture, R"({"v":1,"strokes":[1]})"}));
  EXPECT_EQ(sketch_dispatch::get_sketch_instance(*handle, {picture}).value(),
            (instance_dispatch::DocReply{R"({"v":1,"strokes":[1]})", 1}));

  // The first three rows aim at an instance of the wrong kind, the next two at no instance at all.
  // The last two are reads.
  const struct {
    std::string reply;
    std::string message;
  } cases[] = {
      {text_of(sketch_dispatch::set_sketch_instance_doc(*handle, {note.id, "{}"})),
       "instance cannot hold strokes (not a sketch or picture)"},
      {text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {drawing.id, "{}"})),
       "instance is not a rich_text canvas"},
      {text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {picture, "{}"})),
       "instance is not a rich_text canvas"},
      {text_of(sketch_dispatch::set_sketch_instance_doc(*handle, {"missing", "{}"})), "instance not found"},
      {text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {"missing", "{}"})),
       "instance not found"},
      {text_of(sketch_dispatch::get_sketch_instance(*handle, {"missing"})), "sketch doc not found"},
      {text_of(rich_text_dispatch::get_rich_text_instance(*handle, {"missing"})), "rich_text doc not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply, c.message);
  // Seven rows but only five refusals: a read that finds nothing answers with its message and
  // records no event. The first line is the accepted save on the picture.
  EXPECT_EQ(instance_events(),
            (Lines{kUpdated + "instance_id=" + picture + " kind=picture", rejection("wrong_kind"),
                   rejection("wrong_kind"), rejection("wrong_kind"), rejection("not_found"),
                   rejection("not_found")}));
  // The refused saves changed no document.
  EXPECT_EQ(sketch_dispatch::get_sketch_instance(*handle, {drawing.id}).value().data,
            R"({"v":1,"strokes":[]})");
  EXPECT_EQ(rich_text_dispatch::get_rich_text_instance(*handle, {note.id}).value().data,
            R"({"type":"doc","content":[{"type":"paragraph"}]})");
}

TEST_F(DocumentBodies, RichTextSeedFollowsThePageOpeningAndTheNotebooksSettings) {
  open_page();
  const std::string paragraph = R"({"type":"doc","content":[{"type":"paragraph"}]})";
  const std::string heading = R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1}}]})";
  const fs::path settings_file = settings_store::bundle_settings_path(bundle);
  // Removes the file first, so no row inherits the settings, or the unreadable file, of the row
  // before. Without a value the file stays absent.
  auto settings = [&](std::optional<bool> h1) {
    fs::remove(settings_file);
    if (h1) {
      BundleSettings s;
      s.h1_default_enabled = *h1;
      ASSERT_TRUE(settings_store::write_bundle_settings(bundle, s));
    }
  };
  // The heading needs both a page opening and the setting switched on. A missing file counts as
  // on, but a file that cannot be read gives the plain paragraph, as the last row shows.
  const struct {
    std::optional<bool> h1;  // none: no settings file, which reads as the default record (heading on)
    bool page_opening;
    bool garbage;  // a settings file that cannot be read
    std::string seed;
  } cases[] = {
      {true, true, false, heading},          {false, true, false, paragraph},
      {true, false, false, paragraph},       {std::nullopt, true, false, heading},
      {std::nullopt, true, true, paragraph},
  };
  for (const auto& c : cases) {
    settings(c.h1);
    if (c.garbage) {
      // Makes sure the folder exists, so this row does not rely on an earlier one having written
      // settings there.
      fs::create_directories(settings_file.parent_path());
      test::write_file(settings_file, "{not json");
    }
    captured.clear();
    const InstanceDto made = rich_text(c.page_opening);
    EXPECT_EQ(made.kind, "rich_text");
    // The hash is the same in all five rows although the seeds differ: the blob stands for a blank
    // canvas, and the seed lives in the document row.
    EXPECT_EQ(made.source_hash, sha256sum_of("plinset:rich_text:blank:v1"));
    EXPECT_EQ(rich_text_dispatch::get_rich_text_instance(*handle, {made.id}).value(),
              (instance_dispatch::DocReply{c.seed, 1}))
        << c.page_opening << " " << c.h1.value_or(false) << " " << c.garbage;
    EXPECT_EQ(instance_events(), Lines{kCreated + "page_id=" + page +
                                       " kind=rich_text sha256_prefix=" + made.source_hash.substr(0, 8)});
  }
  // Five canvases were made, none with any text, so none has a search row.
  EXPECT_EQ(cli("SELECT count(*) FROM search_index WHERE source_kind = 'canvas';"), "0\n");
}

TEST_F(DocumentBodies, AFailedRichTextSeedTakesTheCanvasAway) {
  open_page();
  // Makes the insert of the document fail, at a point where the canvas row has already been
  // written.
  exec(
      "CREATE TEMP TRIGGER no_doc BEFORE INSERT ON rich_text_instances BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  captured.clear();
  EXPECT_EQ(text_of(rich_text_dispatch::create_rich_text_instance(*handle, rich_request())),
            "rich_text doc seed failed");
  // A single event with a reason of its own; no creation event appears for the canvas that was
  // taken away again.
  EXPECT_EQ(instance_events(), Lines{rejection("satellite_seed_failed")});
  EXPECT_EQ(cli("SELECT count(*) FROM canvas_instances; SELECT count(*) FROM rich_text_instances;"),
            "0\n0\n");
  // The mapping is called directly here, without the notebook. Each error gives the reason for the
  // event and the message for the caller.
  EXPECT_EQ(instance_dispatch::map_doc_error(FileServiceError(fse::InstanceNotFound{"x"})),
            (dispatch::AreaError{"not_found", "canvas instance not found: x"}));
  EXPECT_EQ(instance_dispatch::map_doc_error(FileServiceError(fse::ReadOnlyBundle{})),
            (dispatch::AreaError{"internal", "notebook is open read-only"}));
  EXPECT_EQ(instance_dispatch::map_doc_error(FileServiceError(fse::UnknownInstanceKind{"k"})),
            (dispatch::AreaError{"unknown_kind", "unknown instance kind: k"}));
  EXPECT_EQ(instance_dispatch::map_doc_error(FileServiceError(fse::InstanceSourceMissing{"h"})),
            (dispatch::AreaError{"source_missing", "instance source blob not found: h"}));
  // An error with no case of its own falls back to the general text, and its detail "n" is left
  // out. It is the same answer the failed sketch seed gives.
  EXPECT_EQ(instance_dispatch::map_doc_error(FileServiceError(fse::NotArchived{"n"})),
            (dispatch::AreaError{"internal", "internal: instance operation failed"}));
}

TEST_F(DocumentBodies, RichTextSavesKeepTheSearchRowsInStep) {
  open_page();
  const InstanceDto note = rich_text();
  // Each document replaces the one before: heading and body, then a body alone, then nothing. The
  // later saves therefore have to take search rows away, not just add them.
  const std::string docs[] = {
      R"({"type":"doc","content":[{"type":"heading","content":[{"type":"text","text":"Plan"}]},)"
      R"({"type":"paragraph","content":[{"type":"text","text":"Walk the quay"}]}]})",
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Only a body"}]}]})",
      R"({"type":"doc","content":[{"type":"paragraph"}]})",
  };
  for (const std::string& doc : docs) {
    // Cleared on every round, so each save must record exactly one event.
    captured.clear();
    ASSERT_TRUE(rich_text_dispatch::set_rich_text_instance_doc(*handle, {note.id, doc}));
    EXPECT_EQ(instance_events(), Lines{kUpdated + "instance_id=" + note.id + " kind=rich_text"});
    // An empty answer means that no difference was found. Checking after every save catches a row
    // left over from the previous document.
    EXPECT_EQ(judge_index("source_kind = 'canvas'"), "") << doc;
    EXPECT_EQ(rich_text_dispatch::get_rich_text_instance(*handle, {note.id}).value().data, doc);
  }
  // The last document has no text, so the rows of the first two must be gone.
  EXPECT_EQ(cli("SELECT count(*) FROM search_index WHERE source_kind = 'canvas';"), "0\n");
}

TEST_F(DocumentBodies, ReadOnlyNotebookKeepsItsBlobsAndTables) {
  open_page();
  // The note and the picture are made while the notebook can still be written. They give the saves
  // below a target of the right kind, so only the read-only state can refuse them.
  const InstanceDto note = rich_text();
  const std::string picture = item_id('b', 7);
  instance(picture, page, "picture");
  // The version is changed by the shell while the notebook is closed, and opening it again then
  // gives a read-only notebook.
  ASSERT_TRUE(shutdown());
  cli("PRAGMA user_version = 19;");
  ASSERT_TRUE(open(bundle));
  // Taken after the reopening, so a later difference can only come from the calls below.
  const std::string blobs_before = blob_listing();
  const std::string tables_before = doc_tables();
  captured.clear();
  // A new notebook has no blank sketch blob yet: creating a sketch would have to store it.
  EXPECT_EQ(text_of(sketch_dispatch::create_sketch_instance(*handle, sketch_request())),
            "notebook is open read-only");
  // The note already stored the blank rich-text blob, so this refusal does not depend on a blob
  // having to be written.
  EXPECT_EQ(text_of(rich_text_dispatch::create_rich_text_instance(*handle, rich_request(true))),
            "notebook is open read-only");
  // A picture accepts strokes, as the test of kinds shows, so the kind is not what stops this
  // save.
  EXPECT_EQ(text_of(sketch_dispatch::set_sketch_instance_doc(*handle, {picture, "{}"})),
            "notebook is open read-only");
  EXPECT_EQ(text_of(rich_text_dispatch::set_rich_text_instance_doc(*handle, {note.id, "{}"})),
            "notebook is open read-only");
  // One refusal for each of the four writes, all with the same reason.
  EXPECT_EQ(instance_events(), Lines(4, rejection("internal")));
  EXPECT_EQ(blob_listing(), blobs_before);
  EXPECT_EQ(doc_tables(), tables_before);
  // Reads still answer.
  EXPECT_EQ(rich_text_dispatch::get_rich_text_instance(*handle, {note.id}).value().data,
            R"({"type":"doc","content":[{"type":"paragraph"}]})");
}

}  // namespace
}  // namespace quillstow
