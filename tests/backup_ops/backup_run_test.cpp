// Backup runs against folder destinations, judged by the independent auditor, sha256sum, the
// `.lease` and watermark files and the audit capture: content changes across generations, two
// notebooks at one destination, the reclaim's scope and its refusal for a lagging listing,
// a second process held off by the lease, and the run's failure table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "audit/capture.hpp"
#include "backup/engine/file_plan.hpp"
#include "backup/engine/generations.hpp"
#include "backup/engine/reclaim.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/verify.hpp"
#include "backup/format/snapshot.hpp"
#include "backup_fixture.hpp"
#include "base/sha256.hpp"
#include "file_errors/backup_errors.hpp"
#include "forwarding_transport.hpp"
#include "hooked_transport.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::BackupTransport;
using backup::ObjectMeta;
using backup_dispatch::run_backup;

// Hands every call to another transport and lets a test step in where it needs to.
class Forwarding final : public test::ForwardingTransport {
 public:
  // Every hook starts out empty, and an empty hook leaves its call as a plain forward, so a test
  // sets just the one it needs.
  explicit Forwarding(BackupTransport& inner) : ForwardingTransport(inner) {}
  // Asked before a streamed put reaches the inner transport. A returned error becomes the result
  // of the put and nothing is stored, while nullopt lets the put go on.
  std::function<std::optional<FileServiceError>(std::string_view key)> before_put_from;
  // Runs after a successful read and may rewrite the bytes the caller gets. The stored object
  // stays as it is, so a test can show damage to the reader while the file on disk remains good.
  std::function<void(std::string_view key, std::string& bytes)> edit_get;
  // Runs after a put has succeeded, so the object is already at the destination when the hook
  // looks. For an exclusive create it runs when the object was created, not when one was there
  // before; for a streamed put it runs for manifests and drafts alone.
  std::function<void(std::string_view key)> after_put;
  // Runs before each streamed read, manifests included. It can look but cannot make the read fail.
  std::function<void(std::string_view key)> before_get_to;
  std::function<void(std::vector<ObjectMeta>&)> edit_list;

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    auto got = ForwardingTransport::get_object(key);
    if (got && edit_get) edit_get(key, *got);
    return got;
  }
  // A record read is a get the same edit may change.
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    auto got = ForwardingTransport::get_record(key, limit);
    if (got && edit_get) edit_get(key, *got);
    return got;
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    auto r = ForwardingTransport::put_object(key, bytes);
    if (r && after_put) after_put(key);
    return r;
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    auto r = ForwardingTransport::create_object_exclusive(key, bytes);
    if (r && *r == backup::ExclusiveCreate::Created && after_put) after_put(key);
    return r;
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    // The hook has to come before the forward: a put refused here must leave nothing behind, as if
    // the connection had failed before the first byte.
    if (before_put_from)
      if (auto e = before_put_from(key)) return std::unexpected(*e);
    auto r = ForwardingTransport::put_object_from_file(key, source, length);
    // A manifest (and its draft) is stored as a stream, but the hooks on records follow it as
    // they did a put.
    if (r && after_put && (key.ends_with("manifest.json") || key.ends_with("manifest.draft.json")))
      after_put(key);
    return r;
  }
  std::expected<std::vector<ObjectMeta>, FileServiceError> list_objects(std::string_view prefix) override {
    auto listed = ForwardingTransport::list_objects(prefix);
    if (listed && edit_list) edit_list(*listed);
    return listed;
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    if (before_get_to) before_get_to(key);
    // This path is taken when an edit is set; otherwise the manifest streams straight through. The
    // call to get_object below is this class's own, which has already applied the edit, so the
    // edit must not be applied a second time here.
    if (edit_get && (key.ends_with("manifest.json") || key.ends_with("manifest.draft.json"))) {
      // A manifest is read as a stream; the edit of a record read applies to it all the same.
      auto got = get_object(key);
      if (!got) return std::unexpected(got.error());
      if (auto w = write_all(sink, as_bytes(*got)); !w)
        return std::unexpected(FileServiceError(fse::BackupIo{"stream", "sink"}));
      // The length is that of the edited bytes, which are what the sink received, and it may
      // differ from the stored object's size.
      return got->size();
    }
    return ForwardingTransport::get_object_to(key, sink);
  }
  // A content-named object goes as a look and a streamed put, so that the hooks above see it.
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    // The qualified call picks the base version on purpose. The calls it makes go through this
    // object's virtual methods, so before_put_from and after_put get their turn; handing the whole
    // call to the inner transport would pass them by.
    return BackupTransport::put_content_object(key, source, length, check);
  }
  // One call at a time, as the hooks expect.
  std::size_t put_workers() const override { return 1; }
};

// Joins the operation words in the order captured, each followed by a blank. Two events give
// "backup_started backup_failed ", so an exact comparison must include the last blank. An event
// with no op word shows as "?".
std::string lifecycle_ops_of(const std::vector<audit::CapturedEvent>& events) {
  std::string out;
  for (const auto& e : events)
    if (e.target.starts_with("quillstow.bundle_lifecycle")) out += e.field("op").value_or("?") + " ";
  return out;
}

// The key=value pairs of an event's field text (values with blanks come quoted).
std::map<std::string, std::string> fields_of(const audit::CapturedEvent& e) {
  std::map<std::string, std::string> out;
  const std::string text = e.field("fields").value_or("");
  // Example with `a=1 b="x y"`: the first '=' is at 1, the value ends at the blank at 3, and i
  // moves to 4. The next '=' is at 5, the quote at 6 opens a value that runs to the quote at 10,
  // and i becomes 12, past the 11 characters, which ends the loop.
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = text.substr(i, eq - i), value;
    std::size_t j = eq + 1;
    if (j < text.size() && text[j] == '"') {
      for (++j; j < text.size() && text[j] != '"'; ++j) {
        // A backslash is dropped and the character after it is taken as it stands, so an escaped
        // quote does not end the value. The bound check keeps a backslash at the very end from
        // reading past the text.
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        value += text[j];
      }
      // Steps over the closing quote, so that j stands on the blank after the value in both
      // branches and the common `i = j + 1` is right for either.
      ++j;
    } else {
      const std::size_t sp = text.find(' ', j);
      value = text.substr(j, sp == std::string::npos ? std::string::npos : sp - j);
      j = sp == std::string::npos ? text.size() : sp;
    }
    // A key that comes twice keeps its last value.
    out[key] = value;
    i = j + 1;
  }
  return out;
}

// The fields of the first event with that operation word; empty when there is none.
std::map<std::string, std::string> event(const std::vector<audit::CapturedEvent>& events,
                                         std::string_view op) {
  for (const auto& e : events)
    if (e.field("op") == op) return fields_of(e);
  // With no such event the map holds a single "(missing)" entry naming the word looked for. Asking
  // it for a real field with [] then gives an empty string, which fails a comparison with the
  // expected value instead of crashing the test.
  return {{"(missing)", std::string(op)}};
}

// Gives each test a fresh folder holding one notebook and the path of one destination. The order
// of the members matters: dest_root_ and nb_ are built from dir_, so dir_ must be declared before
// them. The probe reports 1 TiB free, so that the real disk's space does not decide a run.
class BackupRun : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::ScratchTmpdir tmp_;
  std::unique_ptr<ScopedFreeSpaceProbe> probe_ = test::report_available(1ull << 40);
  fs::path dest_root_ = dir_ / "dest";
  test::Notebook nb_{dir_ / "Field.quillstow"};

  // The counts in the tests rest on this set: two blobs, one attachment and one settings file,
  // which with format.json make five files, and six objects with the snapshot. A file added here
  // changes those numbers.
  void SetUp() override {
    nb_.rows(20);
    nb_.blob(std::string(5000, 'a'));
    nb_.blob(std::string(7000, 'b'));
    nb_.file("attachments/json/form-1.json", R"({"answer":"yes"})");
    nb_.file(".settings/settings.json", R"({"zoom":1})");
  }

  backup::filesystem::FilesystemTransport open_dest() {
    auto t = backup::filesystem::open_destination(dest_root_);
    if (!t) throw std::runtime_error(t.error().message());
    return std::move(*t);
  }

  // Throws when the run fails, since a gtest ASSERT cannot be used in a function that returns a
  // value. The exception ends the test with the run's own message, so callers may use the outcome
  // without checking it.
  backup_dispatch::BackupRunOutcome run_ok(test::Notebook& nb, BackupTransport& t) {
    auto r = run_backup(nb.bundle.connection, nb.root(), t);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  backup_dispatch::BackupRunOutcome run_ok() {
    auto t = open_dest();
    return run_ok(nb_, t);
  }

  BackupManifest manifest_of(const std::string& generation) {
    auto t = open_dest();
    return engine_manifest(t, generation);
  }
  static BackupManifest engine_manifest(BackupTransport& t, const std::string& generation) {
    auto m = backup::engine::require_generation_manifest(t, GenerationId{generation});
    if (!m) throw std::runtime_error(m.error().message());
    return *m;
  }
  // The fallback "(none)" can equal no digest, so a missing entry fails the comparison and shows
  // in its output.
  static std::string entry_digest(const BackupManifest& m, std::string_view path) {
    for (const auto& e : m.entries)
      if (e.path == path) return e.sha256;
    return "(none)";
  }
  // The raw text rather than the parsed marks, so that a test can show that the file was not
  // touched at all. It also works before a first run has written the file, when watermark() could
  // not.
  std::string watermark_text() {
    const fs::path p = dest_root_ / ".quillstow-backup-reclaim.json";
    return fs::exists(p) ? test::read_file(p) : "(none)";
  }
  ReclaimWatermark watermark() {
    return ReclaimWatermark::read(test::read_file(dest_root_ / ".quillstow-backup-reclaim.json")).value();
  }
  bool no_workspace_left() {
    const std::string left =
        test::run("find " + test::shell_quote(tmp_.path().string()) + " -mindepth 1 -print").out;
    // The expectation is here as well as the return value, so that a failure prints the paths left
    // behind and not just a false.
    EXPECT_EQ(left, "");
    return left.empty();
  }
};

TEST_F(BackupRun, ContentChangesKeepEveryGenerationVerifiable) {
  auto first = run_ok();
  // format.json, two blobs, the attachment, the settings file and the snapshot
  EXPECT_EQ(first.objects_written, 6u);
  EXPECT_EQ(first.objects_skipped, 0u);
  // The last three numbers are the highest ordinal reserved, the highest committed and the count
  // of live generations. A first run that succeeds brings all three to 1.
  EXPECT_EQ(watermark(), (ReclaimWatermark{1, 1, 1, 1}));
  EXPECT_AUDIT_PASSES(dest_root_);

  nb_.blob(std::string(3000, 'c'));
  auto added = run_ok();
  EXPECT_EQ(added.objects_skipped, 4u);  // the four unchanged files; the database changed
  EXPECT_EQ(added.objects_written, 3u);  // format.json, the new blob, the snapshot

  // Same size, other content: sent, and the new digest is what the generation records.
  const std::string answers = R"({"answer":"no!"})";
  // Guards the premise of this step. Both texts are 16 bytes long, so a run that compared sizes
  // alone would take the changed attachment for the old one.
  ASSERT_EQ(answers.size(), std::string(R"({"answer":"yes"})").size());
  nb_.file("attachments/json/form-1.json", answers);
  auto changed = run_ok();
  EXPECT_EQ(entry_digest(manifest_of(changed.generation_id), "attachments/json/form-1.json"),
            sha256_hex(answers));
  // The first generation must still record the old digest: a later run may add content but must
  // not alter what an earlier generation refers to.
  EXPECT_EQ(entry_digest(manifest_of(first.generation_id), "attachments/json/form-1.json"),
            sha256_hex(R"({"answer":"yes"})"));

  nb_.file(".settings/settings.json", R"({"zoom":2})");
  auto settings = run_ok();
  EXPECT_EQ(entry_digest(manifest_of(settings.generation_id), ".settings/settings.json"),
            sha256_hex(R"({"zoom":2})"));
  EXPECT_EQ(entry_digest(manifest_of(changed.generation_id), ".settings/settings.json"),
            sha256_hex(R"({"zoom":1})"));
  EXPECT_AUDIT_PASSES(dest_root_);

  // Nothing changed: only the generation's own format.json is written.
  auto same = run_ok();
  EXPECT_EQ(same.objects_written, 1u);
  // Five files are skipped by now, the three blobs, the attachment and the settings file, and the
  // one more is the snapshot, as the database did not change either.
  EXPECT_EQ(same.objects_skipped, 5u + 1u);
  EXPECT_EQ(same.bytes_written, fs::file_size(nb_.root() / "format.json"));
  EXPECT_EQ(watermark(), (ReclaimWatermark{1, 5, 5, 5}));
  auto verdict = test::audit(dest_root_);
  EXPECT_EQ(verdict.exit_code, 0) << verdict.out;
  EXPECT_NE(verdict.out.find(same.generation_id), std::string::npos);
  EXPECT_TRUE(no_workspace_left());
}

// An attachment too large to be read into memory whole is hashed first and then streamed: the
// stored object holds its bytes under the name its digest gives it, as the outside auditor
// reads them.
TEST_F(BackupRun, ALargeAttachmentIsStoredUnderItsOwnDigest) {
  // The length is 4 MiB and 4097 bytes, 4198401 in all, which is no multiple of 4096, so the
  // stream ends in a partial block.
  std::string big((std::size_t{4} << 20) + 4097, '\0');
  // The bytes vary with their position, so a block lost, repeated or put in the wrong place would
  // change the digest. A run of equal bytes could hide a swap.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  nb_.file("attachments/files/large.bin", big);
  const auto run = run_ok();
  EXPECT_TRUE(fs::exists(dest_root_ / ("attachments/files/large.bin." + sha256_hex(big))));
  const BackupManifest m = manifest_of(run.generation_id);
  // Finds the attachment by size, as it is the one file over 4 MiB that this test puts into the
  // notebook.
  const auto entry = std::ranges::find_if(m.entries, [](const auto& e) { return e.size > (4u << 20); });
  ASSERT_NE(entry, m.entries.end());
  EXPECT_EQ(entry->sha256, sha256_hex(big));
  EXPECT_EQ(entry->size, big.size());
  EXPECT_AUDIT_PASSES(dest_root_);
}

// Both notebooks have a settings file at the same path with different content, and one blob in
// common. The first notebook runs again after the second, so a run that took the other notebook's
// settings for its own would be seen in a2.
TEST_F(BackupRun, TwoNotebooksAtOneDestinationKeepTheirOwnSettings) {
  test::Notebook other(dir_ / "Other.quillstow");
  other.file(".settings/settings.json", R"({"zoom":3,"theme":"x"})");
  other.blob("shared blob");
  nb_.blob("shared blob");
  auto a = run_ok();
  auto t = open_dest();
  auto b = run_ok(other, t);
  auto a2 = run_ok();
  EXPECT_EQ(entry_digest(manifest_of(a.generation_id), ".settings/settings.json"),
            sha256_hex(R"({"zoom":1})"));
  EXPECT_EQ(entry_digest(manifest_of(b.generation_id), ".settings/settings.json"),
            sha256_hex(R"({"zoom":3,"theme":"x"})"));
  EXPECT_EQ(entry_digest(manifest_of(a2.generation_id), ".settings/settings.json"),
            sha256_hex(R"({"zoom":1})"));
  EXPECT_NE(a.notebook_id, b.notebook_id);
  EXPECT_AUDIT_PASSES(dest_root_);
}

TEST_F(BackupRun, ReclaimLeavesTheUsersOwnFilesAndRemovesWhatAFailedRunLeft) {
  open_dest();
  test::write_file(dest_root_ / "notes.txt", "my notes\n");
  fs::create_directories(dest_root_ / "photos/2024");
  test::write_file(dest_root_ / "photos/2024/a.jpg", std::string(3000, '\xff'));
  test::write_file(dest_root_ / ".tmpAbC123", "half a download");
  // The checksums are taken before any run and fed to `sha256sum -c` at the end, so the user's
  // files must be both present and unchanged. The dot file looks like a leftover temporary, yet it
  // lies outside the folders of the backup and must stay.
  const std::string sums = test::run("cd " + test::shell_quote(dest_root_.string()) +
                                     " && sha256sum notes.txt photos/2024/a.jpg .tmpAbC123")
                               .out;
  run_ok();

  // A run that dies on its first streamed upload leaves its format.json behind.
  nb_.blob("one more");
  auto plain = open_dest();
  Forwarding failing(plain);
  // Each streamed upload is refused before it starts. The blob added above makes sure that this
  // run has something new to stream; with nothing to send it would not reach the failure.
  failing.before_put_from = [](std::string_view) -> std::optional<FileServiceError> {
    return fse::DestinationUnavailable{"connection reset"};
  };
  auto failed = run_backup(nb_.bundle.connection, nb_.root(), failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      test::run("find " + test::shell_quote(dest_root_.string()) + "/generations -name format.json | wc -l")
          .out,
      "2\n");

  // What the failed run left is judged once a run beside it could no longer be at work.
  test::run(
      "cd " + test::shell_quote(dest_root_.string()) +
      " && find generations blobs snapshots attachments .settings -type f -exec touch -d '2 hours ago' {} +");
  // The count stays at two through this run: it adds its own format.json and takes away the failed
  // run's. The first generation's files were aged by the same two hours, so the audit below also
  // shows that age alone does not get an object removed.
  auto next = run_ok();
  EXPECT_GE(next.reclaimed, 1u);
  EXPECT_EQ(
      test::run("find " + test::shell_quote(dest_root_.string()) + "/generations -name format.json | wc -l")
          .out,
      "2\n");
  EXPECT_EQ(
      test::run("cd " + test::shell_quote(dest_root_.string()) + " && sha256sum -c --quiet", sums).exit_code,
      0);
  EXPECT_AUDIT_PASSES(dest_root_);
}

TEST_F(BackupRun, ASecondProcessIsHeldOffByTheLeaseAndConsumesNoOrdinal) {
  test::Notebook other(dir_ / "Other.quillstow");
  auto first = open_dest();
  Forwarding watched(first);
  std::string lease_seen, watermark_seen;
  int child_status = -1;
  // The second run is started from inside the first one's put of its manifest, when the first
  // still holds the lease. That makes the overlap certain, with no timing involved.
  watched.after_put = [&](std::string_view key) {
    // A draft's key ends with "/manifest.draft.json" and does not match, so the child runs once,
    // at the final manifest.
    if (!key.ends_with("/manifest.json")) return;
    lease_seen = test::read_file(dest_root_ / ".lease");
    watermark_seen = watermark_text();
    // The child's exit status tells which step went wrong: 10 for opening the destination, 11 for
    // a run that succeeded or failed with another error, 12 for the wrong step word in the event.
    child_status = test::in_child([&] {
      audit::CapturingSubscriber events;
      auto t = backup::filesystem::open_destination(dest_root_);
      if (!t) return 10;
      auto r = run_backup(other.bundle.connection, other.root(), *t);
      if (r || !r.error().is<fse::DestinationLeaseHeld>()) return 11;
      if (event(events.events(), "backup_failed")["step"] != "concurrent_run") return 12;
      return 0;
    });
    EXPECT_EQ(test::read_file(dest_root_ / ".lease"), lease_seen);
    EXPECT_EQ(watermark_text(), watermark_seen);
  };
  auto r = run_backup(nb_.bundle.connection, nb_.root(), watched);
  ASSERT_TRUE(r) << r.error().message();
  // The status starts at -1, so this fails also if the hook never ran.
  EXPECT_EQ(child_status, 0);
  // Two runs were tried but one ordinal was used: the run turned away must fail before it reserves
  // one.
  EXPECT_EQ(watermark(), (ReclaimWatermark{1, 1, 1, 1}));
  EXPECT_FALSE(fs::exists(dest_root_ / ".lease"));
  EXPECT_AUDIT_PASSES(dest_root_);
}

TEST_F(BackupRun, ALaggingListingAfterADeleteKeepsTheMarkAndRefusesTheReclaim) {
  auto g1 = run_ok();
  auto g2 = run_ok();
  nb_.blob("only in the third");
  auto g3 = run_ok();
  EXPECT_EQ(watermark(), (ReclaimWatermark{1, 3, 3, 3}));

  // The second generation is deleted; listings then lag and do not show the third yet.
  auto plain = open_dest();
  Forwarding lagging(plain);
  // Hides the third generation from listings alone. Its objects are still stored and can still be
  // read by key, which is the state a reclaim trusting the listing would destroy.
  lagging.edit_list = [&](std::vector<ObjectMeta>& listed) {
    std::erase_if(listed,
                  [&](const ObjectMeta& m) { return m.key.starts_with("generations/" + g3.generation_id); });
  };
  ASSERT_TRUE(plain.delete_object("generations/" + g2.generation_id + "/manifest.json"));
  auto summaries = backup::engine::list_generation_summaries(lagging).value();
  auto census = backup::engine::live_generation_census(lagging, summaries).value();
  EXPECT_EQ(census, (backup::engine::GenerationCensus{1, 1}));
  // Deleting ordinal 2 takes the live count from 3 to 2, although the census sees just one
  // generation. The highest committed mark stays at 3 because the deleted ordinal was not the
  // highest; the census is no ground for lowering it.
  ASSERT_TRUE(backup::engine::lower_reclaim_watermark(lagging, 2, census));
  EXPECT_EQ(watermark(), (ReclaimWatermark{1, 3, 3, 2}));

  const std::string listing_before =
      test::run("cd " + test::shell_quote(dest_root_.string()) + " && find . -type f | sort").out;
  audit::CapturingSubscriber events;
  auto r = run_backup(nb_.bundle.connection, nb_.root(), lagging);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->reclaim_refused_stale_listing);
  EXPECT_EQ(r->reclaimed, 0u);
  const std::string ops = lifecycle_ops_of(events.events());
  EXPECT_NE(ops.find("backup_reclaim_refused"), std::string::npos) << ops;
  EXPECT_LT(ops.find("backup_reclaim_refused"), ops.find("backup_succeeded")) << ops;
  auto refused = event(events.events(), "backup_reclaim_refused");
  EXPECT_EQ(refused["site"], "reclaim_after_gate");
  EXPECT_EQ(refused["run_id"], r->run_id);
  // The first and the run's own generation are seen; the run counted itself to three live.
  EXPECT_EQ(refused["seen_count"], "2");
  EXPECT_EQ(refused["live_committed"], "3");
  EXPECT_EQ(refused["highest_committed"], "4");
  // Nothing that was there before the run is gone: the third generation's objects included.
  const std::string listing_after =
      test::run("cd " + test::shell_quote(dest_root_.string()) + " && find . -type f | sort").out;
  std::istringstream before(listing_before);
  // Compares path by path, since the new run adds files of its own. The line feed in the search
  // keeps a path from matching as the beginning of a longer one.
  for (std::string line; std::getline(before, line);)
    if (line != "./.lease") {
      EXPECT_NE(listing_after.find(line + "\n"), std::string::npos) << line;
    }
  EXPECT_AUDIT_PASSES(dest_root_, false);
  (void)g1;
}

TEST_F(BackupRun, FailureTable) {
  // The newest manifest unreadable: the run fails before any upload, its ordinal consumed.
  {
    // It becomes unreadable between the listing and the run's own read of it.
    auto g1 = run_ok();
    audit::CapturingSubscriber events;
    auto plain = open_dest();
    Forwarding damaging(plain);
    int reads = 0;
    damaging.edit_get = [&](std::string_view key, std::string& bytes) {
      // The first read of this manifest passes, so the listing counts the generation as good; from
      // the second read on the bytes are no JSON. The key is tested first, so reads of other
      // objects do not move the count.
      if (key.ends_with(g1.generation_id + "/manifest.json") && ++reads > 1) bytes = "{not json";
    };
    test::HookedTransport hooked(damaging);
    auto r = run_backup(nb_.bundle.connection, nb_.root(), hooked);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<fse::BackupGenerationUnreadable>()) << r.error().debug();
    for (const auto& call : *hooked.calls)
      EXPECT_FALSE(call.starts_with("put_from ") || call.starts_with("put generations/")) << call;
    // The ordinal is reserved before the newest manifest is read, so the failed run has used up 2
    // and the next one has to take a higher number.
    EXPECT_EQ(watermark().highest_reserved, 2u);
    EXPECT_EQ(event(events.events(), "backup_failed")["step"], "write");
    EXPECT_FALSE(fs::exists(dest_root_ / ".lease"));
    // Each case below starts from an empty destination, so that its marks and file counts do not
    // depend on the case before it.
    fs::remove_all(dest_root_);
  }
  // Free space exactly the need passes; one byte less fails.
  for (std::uint64_t shortfall : {0, 1}) {
    auto plain = open_dest();
    auto plan = backup::engine::plan_files(nb_.root(), plain, nullptr, NamingContext::plain()).value();
    // The need is the database, the files to upload and a tenth of those files, with the division
    // rounding down: 12345 bytes to upload add 1234. The plan is made against the empty
    // destination, as the run itself will see it.
    const std::uint64_t need =
        snapshot::database_size(nb_.root()) + plan.upload_bytes + plan.upload_bytes / 10;
    auto exact = test::report_available(need - shortfall);
    audit::CapturingSubscriber events;
    auto r = run_backup(nb_.bundle.connection, nb_.root(), plain);
    if (shortfall == 0) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "not enough free space at the backup destination: need " +
                                         std::to_string(need) + " bytes, " + std::to_string(need - 1) +
                                         " available");
      EXPECT_EQ(event(events.events(), "backup_failed")["step"], "destination_space");
    }
    fs::remove_all(dest_root_);
  }
  // The snapshot damaged between its put and the check: `gate`, and the generation's manifest
  // taken back, so that nothing lists a generation that failed its check.
  {
    auto plain = open_dest();
    Forwarding damaging(plain);
    // The draft is stored after the snapshot, so at this point there is a snapshot to damage and
    // the run has yet to check it. A flip made after the final manifest would come too late for
    // this case.
    damaging.after_put = [&](std::string_view key) {
      if (!key.ends_with("/manifest.draft.json")) return;
      const std::string snap =
          test::run("find " + test::shell_quote((dest_root_ / "snapshots").string()) + " -type f").out;
      // The output of find ends in a line feed, which is cut off to get the path. This needs
      // exactly one file under snapshots, which holds because the destination was empty before the
      // run.
      test::flip_byte(snap.substr(0, snap.size() - 1), 100);
    };
    audit::CapturingSubscriber events;
    auto r = run_backup(nb_.bundle.connection, nb_.root(), damaging);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "backup could not be verified after writing (snapshot): the snapshot at the "
              "destination does not match its recorded checksum");
    EXPECT_EQ(event(events.events(), "backup_failed")["step"], "gate");
    // Ordinal 1 was reserved but not committed, and no generation counts as live.
    EXPECT_EQ(watermark(), (ReclaimWatermark{1, 1, 0, 0}));
    EXPECT_FALSE(fs::exists(dest_root_ / ".lease"));
    EXPECT_EQ(test::run("find " + test::shell_quote(dest_root_.string()) + " -name manifest.json").out, "");
    EXPECT_AUDIT_PASSES(dest_root_, false);
    fs::remove_all(dest_root_);
  }
  // The run's gate reads its own snapshot back only to hash it: by then the copy is gone and
  // no workspace is made. The verification of a generation on its own downloads into a
  // workspace that is private while it exists and gone afterwards.
  {
    auto plain = open_dest();
    Forwarding watching(plain);
    std::string modes;
    // Each streamed read overwrites the last listing, so `modes` holds the names and permissions
    // as they were at the latest read.
    watching.before_get_to = [&](std::string_view) {
      modes = test::run("find " + test::shell_quote(tmp_.path().string()) +
                        " -path '*/.tmp*' -printf '%f %m\\n' | sort")
                  .out;
    };
    ASSERT_TRUE(run_backup(nb_.bundle.connection, nb_.root(), watching));
    EXPECT_EQ(modes, "");
    ASSERT_TRUE(backup::engine::verify_with_events(watching, std::nullopt));
    EXPECT_NE(modes.find(" 700\n"), std::string::npos) << modes;
    EXPECT_NE(modes.find("verify.db 600\n"), std::string::npos) << modes;
    EXPECT_TRUE(no_workspace_left());
  }
}

TEST(BackupRunIntegrity, ADamagedNotebookIsNotBackedUpAndNoLeaseIsLeft) {
  test::ScratchTmpdir tmp;
  test::TempDir dir;
  auto probe = test::report_available(1ull << 40);
  fs::path root;
  {
    test::Notebook nb(dir / "Damaged.quillstow");
    nb.rows(3000);
    root = nb.root();
  }
  const std::string db = test::shell_quote((root / "notebook.db").string());
  // Moves what is in the write-ahead log into the database file and empties the log. Otherwise a
  // good copy of the page overwritten next could be read from the log and hide the damage.
  ASSERT_EQ(test::run("sqlite3 " + db + " 'PRAGMA wal_checkpoint(TRUNCATE)'").exit_code, 0);
  // Zeroes the 4096 bytes from offset 81920, which is 20 times 4096. The 3000 rows make the file
  // long enough to have data there, and notrunc keeps what follows, so the damage is inside the
  // file and not a short file.
  ASSERT_EQ(
      test::run("dd if=/dev/zero of=" + db + " bs=4096 seek=20 count=1 conv=notrunc 2>/dev/null").exit_code,
      0);
  auto conn = db::open_connection((root / "notebook.db").string());
  ASSERT_TRUE(conn) << conn.error().message();
  auto dest = backup::filesystem::open_destination(dir / "dest");
  ASSERT_TRUE(dest);
  audit::CapturingSubscriber events;
  auto r = run_backup(*conn, root, *dest);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<fse::BackupSourceIntegrity>());
  // The integrity failure is the closing event of the run; no backup_failed follows it.
  EXPECT_EQ(lifecycle_ops_of(events.events()), "backup_started backup_source_integrity_failed ");
  auto failed = event(events.events(), "backup_source_integrity_failed");
  EXPECT_EQ(failed["step"], "source_integrity");
  EXPECT_EQ(failed["generation_id"], event(events.events(), "backup_started")["generation_id"]);
  EXPECT_FALSE(fs::exists(dir / "dest/.lease"));
  // The source is checked before an ordinal is reserved, so a damaged notebook leaves no marks at
  // a new destination.
  EXPECT_FALSE(fs::exists(dir / "dest/.quillstow-backup-reclaim.json"));
}

}  // namespace
}  // namespace quillstow

namespace quillstow {
namespace {

std::string marks(const fs::path& dest) {
  auto w = ReclaimWatermark::read(test::read_file(dest / ".quillstow-backup-reclaim.json")).value();
  return std::to_string(w.highest_reserved) + "/" + std::to_string(w.highest_committed) + "/" +
         std::to_string(w.live_committed);
}

// Follows the marks, as reserved/committed/live, through three good runs, a failed one and two
// deletes. The failed third run moves only the first number, to 3/2/2, and the fourth gives 4/4/3.
TEST_F(BackupRun, TheWorkedSequenceThroughRunsAndDeletes) {
  std::vector<std::string> seen;
  auto a = run_ok();
  seen.push_back(marks(dest_root_));
  auto b = run_ok();
  seen.push_back(marks(dest_root_));
  {
    auto plain = open_dest();
    Forwarding failing(plain);
    failing.before_put_from = [](std::string_view) -> std::optional<FileServiceError> {
      return fse::DestinationUnavailable{"gone"};
    };
    nb_.blob("so that something is streamed");
    EXPECT_FALSE(run_backup(nb_.bundle.connection, nb_.root(), failing));
    seen.push_back(marks(dest_root_));
  }
  auto d = run_ok();
  seen.push_back(marks(dest_root_));
  auto remove = [&](const backup_dispatch::BackupRunOutcome& gone) {
    auto t = open_dest();
    // The ordinal has to be read before the delete, as it is taken from the manifest that is about
    // to go.
    const auto ordinal = engine_manifest(t, gone.generation_id).ordinal;
    ASSERT_TRUE(t.delete_object("generations/" + gone.generation_id + "/manifest.json"));
    auto census =
        backup::engine::live_generation_census(t, backup::engine::list_generation_summaries(t).value())
            .value();
    ASSERT_TRUE(backup::engine::lower_reclaim_watermark(t, ordinal, census));
    seen.push_back(marks(dest_root_));
  };
  remove(a);
  // This removes the highest committed generation, so that mark falls from 4 to 2, the highest one
  // left, and the live count to 1. The reserved mark stays at 4, so a deleted ordinal is not
  // handed out again. Removing ordinal 1 before it lowered the live count alone.
  remove(d);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/1/1", "2/2/2", "3/2/2", "4/4/3", "4/4/2", "4/2/1"}));
  (void)b;
}

TEST(ReclaimWatermarkOps, EdgesOfReserveAdvanceAndRead) {
  test::TempDir dir;
  auto probe = test::report_available(1ull << 30);
  auto t = backup::filesystem::open_destination(dir / "dest").value();
  const fs::path file = dir / "dest/.quillstow-backup-reclaim.json";
  using backup::engine::advance_reclaim_watermark;
  using backup::engine::reserve_reclaim_ordinal;

  // With no watermark file yet, the first reserve gives 1 and writes the file with nothing
  // committed.
  EXPECT_EQ(reserve_reclaim_ordinal(t).value(), 1u);
  EXPECT_EQ(marks(dir / "dest"), "1/0/0");
  // A higher ordinal committed first does not hide this run's own generation.
  ASSERT_TRUE(advance_reclaim_watermark(t, 5));
  // Marks only rise here: 3 is below the 5 already committed, so both highest marks stay, but the
  // live count still goes from 1 to 2.
  ASSERT_TRUE(advance_reclaim_watermark(t, 3));
  EXPECT_EQ(marks(dir / "dest"), "5/5/2");

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(backup::engine::write_reclaim_watermark(t, {0, max, 4, 4}));
  // At the largest value the reserve stays where it is and changes nothing in the file. Adding one
  // would wrap to 0 and lower the mark.
  EXPECT_EQ(reserve_reclaim_ordinal(t).value(), max);
  EXPECT_EQ(backup::engine::read_reclaim_watermark(t).value(), (ReclaimWatermark{0, max, 4, 4}));

  // Another writer moves the live count between the two reads of a reserve.
  ASSERT_TRUE(backup::engine::write_reclaim_watermark(t, {1, 7, 6, 5}));
  Forwarding racing(t);
  int reads = 0;
  racing.edit_get = [&](std::string_view key, std::string& bytes) {
    // The second read shows six live generations where the first showed five. Writing the marks
    // worked out from the first read would lower the live count, so the reserve refuses, even
    // though its 8/6 is not below the stored 7/6 in the message.
    if (key == ReclaimWatermark::kKey && ++reads == 2) bytes = ReclaimWatermark::serialize({1, 7, 6, 6});
  };
  auto refused = reserve_reclaim_ordinal(racing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to lower the backup reclaim watermark: stored 7/6, attempted 8/6");
  // The edit changed only what the reader saw, so the file still has its five; the refused reserve
  // wrote nothing.
  EXPECT_EQ(marks(dir / "dest"), "7/6/5");

  test::write_file(file,
                   R"({"format_version":2,"highest_reserved":1,"highest_committed":1,"live_committed":1})");
  auto newer = reserve_reclaim_ordinal(t);
  ASSERT_FALSE(newer);
  EXPECT_TRUE(newer.error().is<fse::BackupReclaimWatermarkInvalid>());
  EXPECT_NE(newer.error().message().find("format_version 2 is newer than this build supports (1)"),
            std::string::npos)
      << newer.error().message();
}

}  // namespace
}  // namespace quillstow

namespace quillstow {
namespace {

TEST_F(BackupRun, VerifyWithEventsPicksTheNewestAndReportsTheFirstFault) {
  {
    auto t = open_dest();
    audit::CapturingSubscriber events;
    auto none = backup::engine::verify_with_events(t, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no generation at that destination carries a complete manifest");
    // With no generation to verify there is nothing to report on, so no event is sent, neither a
    // start nor a failure.
    EXPECT_EQ(lifecycle_ops_of(events.events()), "");
  }
  run_ok();
  auto newest = run_ok();
  auto t = open_dest();
  audit::CapturingSubscriber events;
  auto report = backup::engine::verify_with_events(t, std::nullopt);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->notebook_id, newest.notebook_id);
  EXPECT_EQ(report->entries_checked, 5u);  // format.json, two blobs, the attachment, the settings file
  EXPECT_TRUE(report->snapshot_rehashed);
  EXPECT_FALSE(report->every_entry_rehashed);
  auto verified = event(events.events(), "backup_verified");
  EXPECT_EQ(verified["entries_checked"], "5");
  EXPECT_EQ(verified["every_entry_rehashed"], "false");

  // A blob one byte short at the destination: the entry stage names it.
  const std::string blob =
      test::run("find " + test::shell_quote((dest_root_ / "blobs").string()) + " -type f | sort | head -1")
          .out;
  const fs::path path = blob.substr(0, blob.size() - 1);
  const auto size = fs::file_size(path);
  // One byte less is enough for the entry stage to find it from the size, without reading the blob
  // to hash it.
  fs::resize_file(path, size - 1);
  const std::string key = path.lexically_relative(dest_root_).string();
  auto bad = backup::engine::verify_with_events(t, GenerationId{newest.generation_id});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "backup could not be verified after writing (entries): '" + key + "' is " +
                                       std::to_string(size - 1) + " bytes at the destination, expected " +
                                       std::to_string(size));
  EXPECT_EQ(event(events.events(), "backup_verify_failed")["reason"], bad.error().message());
  EXPECT_TRUE(no_workspace_left());
}

}  // namespace
}  // namespace quillstow
