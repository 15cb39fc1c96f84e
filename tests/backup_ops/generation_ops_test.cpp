// The bodies around a destination's generations over folder destinations: the listing with its
// split, order and sizes, the estimate of the next backup, the delete under the lease with its
// reclaim and events, the rebuild of the reclaim mark, staleness from a folder or the cached
// history, and the rollback copies. Files are judged with jq, sqlite3, find and stat.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <limits>
#include <map>

#include "appdata/settings.hpp"
#include "audit/capture.hpp"
#include "backup/engine/encryption.hpp"
#include "backup/engine/reclaim_watermark.hpp"
#include "backup/engine/space_estimate.hpp"
#include "backup/format/snapshot.hpp"
#include "backup/keys/key_witness.hpp"
#include "backup/transport/lease_ops.hpp"
#include "backup_fixture.hpp"
#include "backup_ops/ops/back_up_now.hpp"
#include "backup_ops/ops/backup_staleness.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/reconcile_reclaim.hpp"
#include "backup_ops/ops/rollback_files.hpp"
#include "dispatch/active_notebook.hpp"
#include "hooked_transport.hpp"
#include "op_helpers.hpp"
#include "session_workspace.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::filesystem::FilesystemTransport;
using command_dto::DestinationRef;
namespace ref = command_dto::destination_ref;
namespace engine = backup::engine;

using test::at_seconds;

// Joins the step word and the message, so that a test can compare a refusal as one text and a
// failed assertion can print it.
std::string step_and_message(const BackupCommandError& e) {
  return std::string(backup_step_word(e.step)) + ": " + e.message;
}

// The operation words of the events caught, space-separated.
std::string ops_of(const std::vector<audit::CapturedEvent>& events) {
  // Each word is followed by a space, the last one too, so expected texts end in a space and ""
  // means that no event was caught. The order is that of the events, and one without an operation
  // shows as "?".
  std::string out;
  for (const auto& e : events) out += e.field("op").value_or("?") + " ";
  return out;
}

std::string jq(const std::string& filter, const std::string& json) {
  // The JSON goes in through standard input, and -c keeps the answer on one line. The newline jq
  // adds is cut off below, so results compare directly with literals.
  auto r = test::run("jq -c " + test::shell_quote(filter), json);
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Two notebooks with different contents share one destination, so that the tests can tell what
// belongs to one notebook from what belongs to the folder as a whole.
struct GenerationOps : test::SessionWorkspace {
  test::Notebook a{dir / "A.quillstow"};
  test::Notebook b{dir / "B.quillstow"};

  void SetUp() override {
    a.rows(3);
    // The sizes are known on purpose: this blob of 1536 bytes and the settings file of 10 are the
    // 1546 bytes of files that the estimate test reckons with.
    a.blob(std::string(1536, 'a'));
    a.file(".settings/settings.json", R"({"zoom":1})");
    b.rows(2);
    b.blob(std::string(900, 'b'));
  }
  FilesystemTransport folder() {
    // Opening creates the folder if need be and writes the reserve file when there is room.
    // Failure throws instead of using ASSERT, which a function returning a value cannot do.
    auto t = backup::filesystem::open_destination(dest);
    if (!t) throw std::runtime_error(t.error().message());
    return std::move(*t);
  }
  backup_dispatch::BackupRunOutcome run(test::Notebook& nb) {
    // Opens the folder anew for each run and adds one generation. It needs the notebook's bundle,
    // so it is not for `a` once open_a has moved that away.
    auto t = folder();
    auto r = backup_dispatch::run_backup(nb.bundle.connection, nb.root(), t);
    if (!r) throw std::runtime_error(r.error().message());
    return *r;
  }
  // Moves `a` into the handle as the open notebook.
  void open_a() {
    // The lock is held until the end of this function and no longer, so that the operation under
    // test can take the handle afterwards.
    auto active = handle.lock_active();
    active.slot().emplace(std::move(a.bundle));
  }
  // Derived from the directory and not from `a`, so it holds good after the bundle has been moved
  // into the handle.
  fs::path a_root() const { return dir / "A.quillstow"; }
  command_dto::DestinationRef at(const fs::path& p) const {
    return command_dto::DestinationRef{ref::Path{p.string()}};
  }
  void damage_manifest(const std::string& generation) {
    // The text is not JSON, so the generation stays in the listing by its folder but cannot be
    // read. Its other files are left as they were.
    test::write_file(dest / "generations" / generation / "manifest.json", "{ not a manifest");
  }
  void set_watermark(std::uint64_t reserved, std::uint64_t committed, std::uint64_t live) {
    // Writes the mark through the engine, so it has the form the operations expect, and replaces
    // whatever the last run left there.
    auto t = folder();
    ASSERT_TRUE(engine::write_reclaim_watermark(
        t, ReclaimWatermark{
               .highest_reserved = reserved, .highest_committed = committed, .live_committed = live}));
  }
  std::string watermark_file() { return test::read_file(dest / ".quillstow-backup-reclaim.json"); }
};

// ---- listing -----------------------------------------------------------------------------

TEST_F(GenerationOps, ListingSplitsByTheOpenNotebookWithSizesOrderAndUnreadable) {
  // The runs of the two notebooks alternate, so a listing that merely followed the order of
  // creation would not produce the split checked below. B's second generation is then damaged,
  // which leaves it one readable generation.
  const auto a1 = run(a);
  const auto b1 = run(b);
  const auto a2 = run(a);  // shares every file with a1 but its own format.json
  const auto b2 = run(b);
  damage_manifest(b2.generation_id);
  open_a();

  // The handle decides the split: with A open, its generations form the main list and B's go under
  // the other notebooks.
  auto r = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(r) << step_and_message(r.error());
  EXPECT_TRUE(r->scoped_to_open_notebook);
  ASSERT_EQ(r->generations.size(), 2u);
  // Newest first; a1 and a2 are likely made in the same second, when the greater id leads.
  EXPECT_EQ(r->generations[0].id, a2.generation_id);
  EXPECT_EQ(r->generations[1].id, a1.generation_id);
  ASSERT_EQ(r->other_notebooks.generations.size(), 1u);
  EXPECT_EQ(r->other_notebooks.generations[0].id, b1.generation_id);
  EXPECT_EQ(r->other_notebooks.generation_count, 1u);
  ASSERT_EQ(r->unreadable.size(), 1u);
  EXPECT_EQ(r->unreadable[0].id, b2.generation_id);
  EXPECT_FALSE(r->encrypted);

  // B's only readable generation shares nothing with A's: it frees all it takes, and it is the
  // whole of the other notebooks' disk use. B's damaged generation shares B's objects, but an
  // unreadable generation counts for nothing.
  const auto& rb = r->other_notebooks.generations[0];
  EXPECT_GT(rb.apparent_size, 900.0);
  // Equal sizes mean that no other readable generation needs a file of this one.
  EXPECT_EQ(rb.reclaimable_size, rb.apparent_size);
  EXPECT_EQ(r->other_notebooks.disk_size, rb.apparent_size);
  // A's two generations share every file and snapshot; each frees only its own format.json.
  const std::string fmt = test::read_file(a_root() / "format.json");
  for (const auto& row : r->generations) {
    // The manifest file counts in neither size: the expected figure is the length of format.json
    // and nothing more, although a delete removes the manifest too.
    EXPECT_EQ(row.reclaimable_size, static_cast<double>(fmt.size())) << row.id;
    EXPECT_GT(row.apparent_size, 1536.0) << row.id;
  }
  // The sizes agree with a plain sum over the manifest's entries and snapshot.
  const std::string manifest = test::read_file(dest / "generations" / a1.generation_id / "manifest.json");
  // The question mark lets jq pass over a missing list of entries without an error. The row
  // compared is the second one, as a1 is the older of the two.
  const std::string sum = jq("[.entries[]?.size] + [.snapshot.size] | add", manifest);
  EXPECT_EQ(std::stod(sum), r->generations[1].apparent_size) << manifest;

  // The estimate: a folder with room and its reserve file, every file already there.
  ASSERT_TRUE(r->space);
  EXPECT_EQ(r->space->reserved, backup::filesystem::kReserveBytes);
  EXPECT_EQ(r->space->sufficient, engine::SpaceVerdict::Sufficient);
  // No file is new against A's last generation, so what remains to be sent is the database.
  EXPECT_EQ(r->space->required_for_next_run, snapshot::database_size(a_root()));

  // The reply's JSON: floating-point numbers as written, read by jq.
  const std::string json = quillstow::json::encode(command_dto::generation_list_reply(), *r);
  // The filter keys_unsorted gives the members in the order in which they were written, whereas
  // keys would sort them and hide a change of order.
  EXPECT_EQ(
      jq("keys_unsorted", json),
      R"(["generations","other_notebooks","scoped_to_open_notebook","space","unreadable","encrypted"])");
  EXPECT_EQ(jq(".space | keys_unsorted", json),
            R"(["available","required_for_next_run","sufficient","reserved"])");
  EXPECT_EQ(jq(".other_notebooks | keys_unsorted", json),
            R"(["generations","generation_count","disk_size"])");
  // Searched in the raw text, because a number that has passed through jq need not keep its ".0".
  // The closing brace also fixes this member as the last one of the space object.
  EXPECT_NE(json.find("\"reserved\":67108864.0}"), std::string::npos) << json;
  EXPECT_EQ(jq(".unreadable[0].id", json), "\"" + b2.generation_id + "\"");
}

TEST_F(GenerationOps, ListingWithNoNotebookOpenPutsEverythingUnderOtherNotebooks) {
  run(a);
  run(b);
  // The notebook is never moved into the handle here, so there is no open one to match generations
  // against and none to estimate a next backup for: the space is null.
  auto r = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(r) << step_and_message(r.error());
  EXPECT_TRUE(r->generations.empty());
  EXPECT_EQ(r->other_notebooks.generation_count, 2u);
  EXPECT_FALSE(r->scoped_to_open_notebook);
  EXPECT_FALSE(r->space);
  const std::string json = quillstow::json::encode(command_dto::generation_list_reply(), *r);
  EXPECT_EQ(jq(".space", json), "null");
  // The sum may be compared exactly because the two notebooks share no file; for generations with
  // shared files the apparent sizes would add up to more than the disk holds.
  EXPECT_EQ(
      jq(".other_notebooks.disk_size == (.other_notebooks.generations | map(.apparent_size) | add)", json),
      "true");
}

TEST_F(GenerationOps, ALockedEncryptedDestinationIsListedWithItsManifestsUnreadable) {
  auto opened = backup::filesystem::open_destination(dest);
  ASSERT_TRUE(opened);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  const std::string passphrase = "correct horse battery";
  // The transport handed over is a copy, so `opened` can still be asked for its id below. The
  // declaration has to be made before the first backup, while the folder holds no plain
  // generation.
  ASSERT_TRUE(engine::establish_encryption(std::make_unique<FilesystemTransport>(*opened),
                                           as_bytes(passphrase), key, envelope::KdfCosts{19456, 2, 1}));
  const std::string id = opened->destination_id();
  // The passphrase is filed under the id of the destination, which is how the session finds it for
  // the backup and for the first listing.
  s.keys->items[id] = passphrase;
  KeyWitness w;
  w.destinations.push_back({id, std::string("scripted")});
  ASSERT_TRUE(key_witness::write(app, w));
  open_a();
  auto backed = backup_dispatch::back_up_now(*s.session, handle, app, command_dto::BackupRequest{at(dest)});
  ASSERT_TRUE(backed) << step_and_message(backed.error());

  // With the key in hand the generation is read through the envelope; nothing is to be sent.
  auto unlocked = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(unlocked) << step_and_message(unlocked.error());
  EXPECT_TRUE(unlocked->encrypted);
  ASSERT_EQ(unlocked->generations.size(), 1u);
  // With the manifest readable, the files in it count as already sent, and the database alone
  // remains.
  EXPECT_EQ(unlocked->space->required_for_next_run, snapshot::database_size(a_root()));

  // Locked: the manifests, read as stored, are unreadable; every file counts as to be sent.
  s.keys->items.clear();
  auto locked = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(locked) << step_and_message(locked.error());
  EXPECT_TRUE(locked->encrypted);
  EXPECT_TRUE(locked->generations.empty());
  EXPECT_TRUE(locked->other_notebooks.generations.empty());
  ASSERT_EQ(locked->unreadable.size(), 1u);
  // The id is known even though the manifest cannot be read, and it is the one the unlocked
  // listing gave to the same generation.
  EXPECT_EQ(locked->unreadable[0].id, unlocked->generations[0].id);
  // Without a readable generation to compare against, the files of the notebook are added to the
  // size of the database.
  EXPECT_GT(locked->space->required_for_next_run, snapshot::database_size(a_root()));
}

TEST_F(GenerationOps, ADeleteThroughAPlainViewOfAnEncryptedFolderIsAMismatch) {
  // Two generations of A are needed: with one, the delete could be refused for being the
  // notebook's last and would say nothing about encryption.
  const auto a1 = run(a);
  run(a);
  // A declaration made at an empty folder, copied beside the plain generations.
  auto other = backup::filesystem::open_destination(dir / "other");
  ASSERT_TRUE(other);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  const std::string passphrase = "pw pw pw pw";
  ASSERT_TRUE(engine::establish_encryption(std::make_unique<FilesystemTransport>(*other),
                                           as_bytes(passphrase), key, envelope::KdfCosts{19456, 2, 1}));
  fs::copy_file(dir / "other" / ".quillstow-backup-encryption.json",
                dest / ".quillstow-backup-encryption.json");
  audit::CapturingSubscriber events;
  // The transport is built directly, so nothing has unwrapped the declaration for it: the
  // operation receives a plain view of a folder that says it is encrypted.
  FilesystemTransport plain(dest, "dest-plain");
  auto r = backup_dispatch::delete_opened_generation(plain, a1.generation_id);
  ASSERT_FALSE(r);
  EXPECT_EQ(step_and_message(r.error()),
            "encryption_state_mismatch: this destination is encrypted and the operation expected it to be "
            "not encrypted");
  // The refusal comes without an event, leaves no lease behind and keeps the manifest, so nothing
  // of the generation's record was given up before the mismatch was found.
  EXPECT_EQ(ops_of(events.events()), "");
  EXPECT_FALSE(fs::exists(dest / ".lease"));
  EXPECT_TRUE(fs::exists(dest / "generations" / a1.generation_id / "manifest.json"));
}

TEST_F(GenerationOps, ListingAMissingFolderCreatesNothing) {
  // Unlike the opening used by the helper above, a listing must not create the folder it is asked
  // about, even when it fails.
  auto r = backup_dispatch::list_backup_generations(*s.session, handle, at(dir / "nowhere"));
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// ---- estimate ----------------------------------------------------------------------------

TEST_F(GenerationOps, EstimateTable) {
  // The files come to 1536 + 10 = 1546 bytes. The size of the database is taken from the notebook
  // itself, as it depends on the schema.
  const std::uint64_t files = 1536 + std::string(R"({"zoom":1})").size();
  const std::uint64_t db = snapshot::database_size(a.root());
  {
    auto t = folder();  // opening with room writes the reserve file
    auto e = engine::estimate_generation(a.root(), t);
    ASSERT_TRUE(e) << e.error().message();
    // Nothing is at the destination yet, so the files and the database are to be sent, with a
    // tenth of the new files on top. The division is a whole-number one: 1546 / 10 adds 154 bytes.
    EXPECT_EQ(e->required_for_next_run, files + db + files / 10);
    EXPECT_EQ(e->reserved, backup::filesystem::kReserveBytes);
    EXPECT_EQ(e->available, 1ull << 40);
  }
  run(a);
  // Measured again after the run, so that the expected figure is the database as it stands now.
  // With no new files the extra tenth is zero as well.
  const std::uint64_t need = snapshot::database_size(a.root());
  struct Case {
    std::uint64_t available;
    engine::SpaceVerdict verdict;
  };
  // The two cases stand on either side of the limit: exactly the bytes needed is enough, and one
  // byte less is not.
  for (const Case c :
       {Case{need, engine::SpaceVerdict::Sufficient}, Case{need - 1, engine::SpaceVerdict::Insufficient}}) {
    // The probe lives for one turn of the loop, so its figure holds for this estimate and not for
    // the next one.
    auto p = test::report_available(c.available);
    FilesystemTransport t(dest, "d");
    auto e = engine::estimate_generation(a.root(), t);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(e->required_for_next_run, need);
    EXPECT_EQ(e->available, c.available);
    EXPECT_EQ(e->sufficient, c.verdict) << c.available;
  }
  // The reserve file of another size, or gone, is no reservation.
  for (bool present : {true, false}) {
    if (present)
      test::write_file(dest / ".quillstow-backup-reserve", "short");
    else
      fs::remove(dest / ".quillstow-backup-reserve");
    // Built directly and not through folder(), since an opening with room would write the reserve
    // file again and undo what this turn has just set up.
    FilesystemTransport t(dest, "d");
    EXPECT_EQ(engine::estimate_generation(a.root(), t).value().reserved, 0u);
    // The estimate changes nothing on disk: a file that was gone is not created by asking.
    EXPECT_EQ(fs::exists(dest / ".quillstow-backup-reserve"), present);
  }
  // A destination without a space query (as an object store): unknown, nothing available.
  {
    FilesystemTransport inner(dest, "d");
    test::HookedTransport t(inner);
    auto e = engine::estimate_generation(a.root(), t).value();
    EXPECT_EQ(e.sufficient, engine::SpaceVerdict::Unknown);
    EXPECT_FALSE(e.available);
    EXPECT_EQ(e.reserved, 0u);
  }
  // A's own newest generation is the one compared against, whatever another notebook backed
  // up since: A's files are not sent again.
  run(b);
  {
    FilesystemTransport t(dest, "d");
    // The newest generation at the destination is now B's. Had the plan compared against that one,
    // A's 1546 bytes of files would have been added to the need.
    EXPECT_EQ(engine::estimate_generation(a.root(), t).value().required_for_next_run, need);
  }
  // The newest manifest listed readable but damaged when it is read again for the plan: the
  // estimate fails, older readable generations notwithstanding.
  const auto a3 = run(a);
  FilesystemTransport inner(dest, "d");
  test::HookedTransport t(inner);
  // The key is spelled exactly as the transport receives it, because the hook compares it as a
  // whole.
  const std::string newest = "generations/" + a3.generation_id + "/manifest.json";
  int reads = 0;
  t.before_get = [&](std::string_view key) -> std::optional<FileServiceError> {
    // The hook runs before the read is handed on. Reads of other keys do not count, as the
    // comparison comes first; at the second read of this key the file is damaged and the empty
    // answer lets the read go on, so it meets the damaged text.
    if (key == newest && ++reads == 2) damage_manifest(a3.generation_id);
    return std::nullopt;
  };
  auto e = engine::estimate_generation(a.root(), t);
  ASSERT_FALSE(e);
  // Exactly two reads: one while the generations are listed and one for the plan. If the number
  // changed, the damage would fall at another moment and the test would prove something else.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(backup_dispatch::command_error_from(e.error()).step, BackupStep::GenerationUnreadable);
}

// ---- delete ------------------------------------------------------------------------------

TEST_F(GenerationOps, DeleteRefusesTheLastGenerationAndRemovesAnotherUnderTheLease) {
  // A gets two generations and B one. The folder holds three, but the rule about the last
  // generation is applied to each notebook by itself.
  const auto a1 = run(a);
  const auto a2 = run(a);
  const auto b1 = run(b);
  auto del = [&](const std::string& id) {
    return backup_dispatch::delete_backup_generation(*s.session,
                                                     command_dto::GenerationRequest{at(dest), id});
  };
  {
    // The subscriber is confined to this block, so the events of the refusal do not mix with those
    // of the delete that succeeds below.
    audit::CapturingSubscriber events;
    auto r = del(b1.generation_id);
    ASSERT_FALSE(r);
    // B's one generation is refused although two others stand beside it, because it is the last
    // that B has.
    EXPECT_EQ(r.error().step, BackupStep::LastGeneration);
    // This refusal does leave an event, unlike the one for a lease held by another run, and the
    // lease taken for it has been given back.
    EXPECT_EQ(ops_of(events.events()), "backup_generation_delete_failed ");
    EXPECT_FALSE(fs::exists(dest / ".lease"));
  }
  // A text that is not an id of the expected form is answered like an unknown generation.
  EXPECT_EQ(del("not-a-uuid").error().step, BackupStep::GenerationNotFound);

  const std::string before =
      test::run("cd " + test::shell_quote(dest.string()) + " && find . -type f | sort").out;
  audit::CapturingSubscriber events;
  auto r = del(a1.generation_id);
  ASSERT_TRUE(r) << step_and_message(r.error());
  const std::string after =
      test::run("cd " + test::shell_quote(dest.string()) + " && find . -type f | sort").out;
  // Gone: the manifest and every object only a1 referenced (its format.json).
  std::size_t n_before = std::count(before.begin(), before.end(), '\n');
  std::size_t n_after = std::count(after.begin(), after.end(), '\n');
  // The reported count is held against the disk: the files before less the files after. The
  // watermark is rewritten but still there, and no lease file is present at either time, so
  // neither disturbs the difference.
  EXPECT_EQ(r->objects_removed, n_before - n_after);
  EXPECT_GE(r->objects_removed, 2u) << before << "---\n" << after;  // at least the manifest and format.json
  EXPECT_FALSE(r->reclaim_refused_stale_listing);
  EXPECT_FALSE(fs::exists(dest / "generations" / a1.generation_id / "manifest.json"));
  EXPECT_FALSE(fs::exists(dest / "generations" / a1.generation_id / "format.json"));
  EXPECT_FALSE(fs::exists(dest / ".lease"));
  EXPECT_AUDIT_PASSES(dest);
  EXPECT_EQ(ops_of(events.events()), "backup_generation_deleted ");
  // Three generations were committed and one was deleted, so the mark must say two. Left at three,
  // it would make the next listing look incomplete.
  EXPECT_EQ(jq(".live_committed", watermark_file()), "2");
  EXPECT_EQ(jq("keys_unsorted", json::encode(command_dto::delete_generation_reply(), *r)),
            R"(["objects_removed","bytes_reclaimed","objects_unmeasured","reclaim_refused_stale_listing"])");

  // Now a2 is A's last.
  EXPECT_EQ(del(a2.generation_id).error().step, BackupStep::LastGeneration);
}

TEST_F(GenerationOps, DeleteCountsOnlyReadableGenerationsAndRemovesAnUnreadableOne) {
  const auto a1 = run(a);
  const auto a2 = run(a);
  damage_manifest(a2.generation_id);
  auto del = [&](const std::string& id) {
    return backup_dispatch::delete_backup_generation(*s.session,
                                                     command_dto::GenerationRequest{at(dest), id});
  };
  // There are two folders of A's, but the damaged one does not count, which makes a1 the last
  // readable generation and protects it.
  EXPECT_EQ(del(a1.generation_id).error().step, BackupStep::LastGeneration);
  auto upper = a2.generation_id;
  // An id in capitals must lead to the same folder as the one in small letters. The cast to
  // unsigned char is needed because std::toupper is undefined for negative values other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The unreadable generation is no notebook's last one: it is deleted with its folder, and the
  // readable one stays the notebook's last. Each of its files is counted once.
  const std::string files =
      test::run("find " + test::shell_quote((dest / "generations" / a2.generation_id).string()) + " -type f")
          .out;
  auto removed = del(upper);
  ASSERT_TRUE(removed) << step_and_message(removed.error());
  // The expected number is counted by find before the delete, so it includes whatever the damaged
  // generation's folder holds, the manifest among it.
  EXPECT_EQ(removed->objects_removed, static_cast<std::uint32_t>(std::ranges::count(files, '\n'))) << files;
  EXPECT_FALSE(fs::exists(dest / "generations" / a2.generation_id));
  // Removing the damaged neighbour does not change the answer for a1.
  EXPECT_EQ(del(a1.generation_id).error().step, BackupStep::LastGeneration);
}

// The legacy replica, as an earlier layout left it at the destination's root, written by Python.
const char* kLegacy = R"PY(
import json, os, sys
root, nb = sys.argv[1], sys.argv[2]
m = {"format_version": 1, "notebook_id": nb, "created_at": 100,
     "source": {"schema_version": 18, "app_version": "0.9.0"},
     "snapshot": {"path": "notebook.db", "sha256": "a" * 64, "size": 10},
     "entries": [{"path": "blobs/legacy-0", "sha256": "b" * 64, "size": 7}],
     "freshness": {"max_updated_at": 0, "expected_row_counts": {"nodes": 1}}}
open(os.path.join(root, "manifest.json"), "w").write(json.dumps(m))
open(os.path.join(root, "notebook.db"), "wb").write(b"x" * 10)
os.makedirs(os.path.join(root, "blobs"), exist_ok=True)
open(os.path.join(root, "blobs", "legacy-0"), "wb").write(b"y" * 7)
)PY";

TEST_F(GenerationOps, TheLegacyGenerationIsListedAndDeletedBesideANewerOne) {
  const auto a1 = run(a);
  // The arguments follow the order in which the script reads them: the root first, then the
  // notebook's id. With A's id the replica becomes one of A's generations, and a1 is what allows
  // it to be deleted.
  ASSERT_EQ(test::run("/usr/bin/python3 -c " + test::shell_quote(kLegacy) + " " +
                      test::shell_quote(dest.string()) + " " + a1.notebook_id)
                .exit_code,
            0);
  open_a();
  auto listed = backup_dispatch::list_backup_generations(*s.session, handle, at(dest));
  ASSERT_TRUE(listed) << step_and_message(listed.error());
  ASSERT_EQ(listed->generations.size(), 2u);
  const auto& legacy = listed->generations[1];  // created at 100, the oldest
  EXPECT_EQ(legacy.id, "legacy");
  EXPECT_TRUE(legacy.is_legacy);
  // The snapshot of 10 bytes and the one entry of 7 make 17. The size that can be freed is the
  // same, since a1 refers to neither of them.
  EXPECT_EQ(legacy.apparent_size, 17.0);
  EXPECT_EQ(legacy.reclaimable_size, 17.0);

  auto r = backup_dispatch::delete_backup_generation(*s.session,
                                                     command_dto::GenerationRequest{at(dest), "legacy"});
  ASSERT_TRUE(r) << step_and_message(r.error());
  EXPECT_EQ(r->objects_removed, 3u);  // the root manifest, notebook.db and the legacy blob
  // Three objects go but 17 bytes are counted: the root manifest is in the number of objects and
  // not in the bytes.
  EXPECT_EQ(r->bytes_reclaimed, 17.0);
  for (const char* gone : {"manifest.json", "notebook.db", "blobs/legacy-0"})
    EXPECT_FALSE(fs::exists(dest / gone)) << gone;
  EXPECT_AUDIT_PASSES(dest);
}

TEST_F(GenerationOps, AnotherRunsLeaseRefusesDeleteAndReconcileWithoutEvents) {
  // The second run gives A another generation, so that the delete meets the lease and not the rule
  // about the last generation.
  const auto a1 = run(a);
  run(a);
  auto t = folder();
  // The lease is taken for another holder and not released, so both operations below find it in
  // place.
  ASSERT_TRUE(backup::acquire_lease(t, "someone-else"));
  const std::string watermark = watermark_file();
  audit::CapturingSubscriber events;
  auto d = backup_dispatch::delete_backup_generation(
      *s.session, command_dto::GenerationRequest{at(dest), a1.generation_id});
  EXPECT_EQ(d.error().step, BackupStep::ConcurrentRun);
  auto r = backup_dispatch::reconcile_reclaim_mark(*s.session, {at(dest), true});
  EXPECT_EQ(r.error().step, BackupStep::ConcurrentRun);
  // Neither operation got as far as an event, and the mark and the manifest are compared to show
  // that nothing was written or removed either.
  EXPECT_EQ(ops_of(events.events()), "");
  EXPECT_EQ(watermark_file(), watermark);
  EXPECT_TRUE(fs::exists(dest / "generations" / a1.generation_id / "manifest.json"));
}

TEST_F(GenerationOps, AReclaimRefusedAfterTheDeleteLeavesTheHiddenGenerationWhole) {
  const auto a1 = run(a);
  const auto a2 = run(a);
  const auto b1 = run(b);
  FilesystemTransport inner = folder();
  test::HookedTransport hiding(inner);
  // The lambda below holds this flag and the prefix by reference, so both must live as long as the
  // transport is used. The flag is raised once the state before the delete has been recorded.
  bool hide = false;
  const std::string hidden = "generations/" + b1.generation_id + "/";
  hiding.edit_list = [&](std::vector<backup::ObjectMeta>& list) {
    if (!hide) return;
    // The objects are taken out of the answer and not off the disk, which is how a listing that
    // misses entries looks to the operation.
    std::erase_if(list, [&](const backup::ObjectMeta& m) { return m.key.starts_with(hidden); });
  };
  // One line for each file with its digest and path. A line found again afterwards proves that the
  // file is still there with the same content.
  const std::string b_files =
      test::run("cd " + test::shell_quote(dest.string()) + " && find . -type f | sort | xargs sha256sum").out;
  audit::CapturingSubscriber events;
  // The listing misses b1 throughout the delete (the one walk over the generations and the
  // inventory both): the census of that walk falls short of the watermark.
  hide = true;
  // The reclaim is refused, but the deleted generation's own folder goes all the same.
  const double own_folder =
      static_cast<double>(fs::file_size(dest / "generations" / a1.generation_id / "format.json"));
  auto r = backup_dispatch::delete_opened_generation(hiding, a1.generation_id);
  ASSERT_TRUE(r) << step_and_message(r.error());
  // The two objects are the manifest and format.json of a1. Only the latter counts in the bytes,
  // nothing is left unmeasured, and the last member reports the refused reclaim while the delete
  // itself succeeds.
  EXPECT_EQ(*r, (command_dto::DeleteGenerationReply{2, own_folder, 0, true}));
  EXPECT_FALSE(fs::exists(dest / "generations" / a1.generation_id / "format.json"));
  // The refusal is recorded before the delete, so both facts can be read from the log in the order
  // in which they happened.
  EXPECT_EQ(ops_of(events.events()), "backup_reclaim_refused backup_generation_deleted ");
  auto ev = events.events();
  EXPECT_NE(ev[0].field("fields").value_or("").find("site=delete_generation"), std::string::npos)
      << ev[0].field("fields").value_or("");
  const std::string refused = ev[0].field("fields").value_or("");
  // A delete belongs to no backup run, so the id of the run is empty; the check accepts it with or
  // without quotation marks.
  EXPECT_TRUE(refused.starts_with("run_id=\"\" ") || refused.starts_with("run_id= ")) << refused;
  // Every object of the hidden generation is still there.
  EXPECT_TRUE(fs::exists(dest / "generations" / a2.generation_id / "manifest.json"));
  const std::string b_after =
      test::run("cd " + test::shell_quote(dest.string()) + " && find . -type f | sort | xargs sha256sum").out;
  // Walks the recorded lines one by one. Passed over are the files of a1, which was deleted, and
  // the lease and the mark, which the operation writes itself; the other files, shared ones
  // included, must be unchanged.
  for (std::size_t at = 0, nl; (nl = b_files.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = b_files.substr(at, nl - at);
    if (line.find(a1.generation_id) != std::string::npos || line.find(".lease") != std::string::npos ||
        line.find("reclaim") != std::string::npos)
      continue;
    EXPECT_NE(b_after.find(line), std::string::npos) << line;
  }
  EXPECT_AUDIT_PASSES(dest, false);
}

// Counts the reads of each generation manifest and the listings of each prefix, handing every
// call on.
class ReadCounting final : public test::ForwardingTransport {
 public:
  // The inner transport is held by the base class, and the caller keeps it alive for as long as
  // this one is used.
  explicit ReadCounting(backup::BackupTransport& inner) : ForwardingTransport(inner) {}
  // A manifest gets an entry here when it is first read, so comparing the whole map also shows
  // that no other manifest was touched.
  std::map<std::string, int> manifest_reads;
  std::map<std::string, int> listings;

  // The three ways of reading an object are overridden alike. If one of them were passed on
  // without counting, a second read made that way would go unnoticed.
  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    count(key);
    return ForwardingTransport::get_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    count(key);
    return ForwardingTransport::get_object_to(key, sink);
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    count(key);
    return ForwardingTransport::get_record(key, limit);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    // Counted before the call is handed on, so a listing that fails is counted too.
    ++listings[std::string(prefix)];
    return ForwardingTransport::list_objects(prefix);
  }

 private:
  void count(std::string_view key) {
    // Matches the manifests below the generations folder; one at the destination's root, as the
    // legacy replica has, is not counted.
    if (key.starts_with("generations/") && key.ends_with("/manifest.json"))
      ++manifest_reads[std::string(key)];
  }
};

TEST_F(GenerationOps, ADeleteReadsEachManifestOnceAndTakesTheInventoryOnce) {
  const struct {
    // The second row makes 4 + 3 = 7 generations and deletes A's at index 2, the third of four, so
    // that it has neighbours on both sides.
    const char* name;
    int a_runs, b_runs;
    int deleted;  // which of A's generations, from the first
  } rows[] = {
      {"two generations", 2, 0, 0},
      {"seven generations of two notebooks, a middle one", 4, 3, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row with an empty destination, while the notebooks go on from the row before.
    // Left in place, the generations of the first row would add manifests that the expected map
    // does not know.
    fs::remove_all(dest);
    std::vector<std::string> a_ids, all;
    for (int i = 0; i < row.a_runs; ++i) {
      // A new blob before each run gives the notebook something to send, so successive generations
      // are not mere repeats.
      a.blob("a file of run " + std::to_string(i));
      a_ids.push_back(run(a).generation_id);
      all.push_back(a_ids.back());
    }
    for (int i = 0; i < row.b_runs; ++i) all.push_back(run(b).generation_id);
    const std::string gone = a_ids[static_cast<std::size_t>(row.deleted)];
    FilesystemTransport inner = folder();
    ReadCounting counting(inner);
    // The counting transport is handed in after the runs are over, so the numbers belong to the
    // delete alone.
    auto r = backup_dispatch::delete_opened_generation(counting, gone);
    ASSERT_TRUE(r) << step_and_message(r.error());
    // The generation's own files and the file only it referenced went with it.
    EXPECT_GE(r->objects_removed, 3u);
    EXPECT_FALSE(r->reclaim_refused_stale_listing);
    std::map<std::string, int> once;
    // The deleted generation is in the expected map as well: its manifest has to be read once to
    // learn which objects it names. For the first row the map holds two keys, each with the count
    // 1.
    for (const std::string& id : all) once["generations/" + id + "/manifest.json"] = 1;
    EXPECT_EQ(counting.manifest_reads, once);
    // The inventory lists each layout folder once ("snapshots/" is looked at by the declaration
    // read as well).
    for (const char* folder : {"blobs/", "attachments/", ".settings/"})
      EXPECT_EQ(counting.listings[folder], 1) << folder;
    // The folder may remain, but no file may be left in it.
    EXPECT_EQ(test::run("find " + test::shell_quote((dest / "generations" / gone).string()) + " -type f").out,
              "");
  }
}

// ---- reconcile ---------------------------------------------------------------------------

TEST_F(GenerationOps, ReconcileTable) {
  struct Case {
    const char* name;
    // The ordinals are those the generations at the destination shall carry. Both triples below
    // give the highest reserved, the highest committed and the live count, in this order.
    std::vector<std::uint64_t> ordinals;
    std::optional<std::array<std::uint64_t, 3>> stored;
    std::array<std::uint64_t, 3> written;
  };
  // The rebuilt mark never lowers the reserved ordinal; the other two numbers follow the listing.
  // In "lowered" the ordinals 3 and 6 meet a stored 9, 9, 4: reserved stays 9, committed falls to
  // 6 and live becomes 2. In "raised" 5 and 8 exceed the stored 2, so both ordinals become 8. With
  // nothing listed, 4, 4, 3 becomes 4, 0, 0, and an ordinal once given out is not given out again.
  const Case cases[] = {
      {"none stored", {2, 5, 7}, std::nullopt, {7, 7, 3}},
      {"lowered", {3, 6}, std::array<std::uint64_t, 3>{9, 9, 4}, {9, 6, 2}},
      {"raised", {5, 8}, std::array<std::uint64_t, 3>{2, 2, 1}, {8, 8, 2}},
      {"empty listing", {}, std::array<std::uint64_t, 3>{4, 4, 3}, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a destination that exists and is empty; the opening on the next line makes
    // it even when the case has no run at all.
    fs::remove_all(dest);
    (void)folder();
    for (std::uint64_t ordinal : c.ordinals) {
      // A run takes the ordinal after the highest reserved one, so reserving one less fixes its
      // number: for ordinal 5 the mark is set to 4.
      set_watermark(ordinal - 1, 0, 0);
      run(a);
    }
    // Done after the runs, because each of them writes the mark itself and would overwrite what
    // the case wants to find stored.
    if (c.stored)
      set_watermark((*c.stored)[0], (*c.stored)[1], (*c.stored)[2]);
    else
      fs::remove(dest / ".quillstow-backup-reclaim.json");
    audit::CapturingSubscriber events;
    // The flag is the caller's word that the listing is complete; the intent event below repeats
    // it as listing_asserted_complete=true.
    auto r = backup_dispatch::reconcile_reclaim_mark(*s.session, {at(dest), true});
    ASSERT_TRUE(r) << step_and_message(r.error());
    const std::string file = watermark_file();
    // Read from the file and not from the reply, so the two are checked separately.
    EXPECT_EQ(jq("[.highest_reserved, .highest_committed, .live_committed, .format_version]", file),
              "[" + std::to_string(c.written[0]) + "," + std::to_string(c.written[1]) + "," +
                  std::to_string(c.written[2]) + ",1]");
    // A mark that was absent is reported as three zeros in the reply.
    const auto before = c.stored.value_or(std::array<std::uint64_t, 3>{0, 0, 0});
    EXPECT_EQ(r->before_highest_reserved, static_cast<double>(before[0]));
    EXPECT_EQ(r->before_live_committed, static_cast<double>(before[2]));
    EXPECT_EQ(r->after_highest_committed, static_cast<double>(c.written[1]));
    EXPECT_EQ(r->observed_count, static_cast<double>(c.ordinals.size()));
    // The intent is recorded before the mark is rewritten and the result after it, so a rebuild
    // that stops halfway still leaves a trace.
    EXPECT_EQ(ops_of(events.events()), "backup_reclaim_mark_rebuild_intent backup_reclaim_mark_rebuilt ");
    const std::string intent = events.events().at(0).field("fields").value_or("");
    // Position 0 means that the fields begin with the destination's id. The comparisons of
    // positions that follow fix the order of the others.
    EXPECT_EQ(intent.find("destination_id="), 0u) << intent;
    EXPECT_LT(intent.find("listing_asserted_complete=true"), intent.find("before_highest_reserved="));
    EXPECT_LT(intent.find("observed_highest="), intent.find("observed_count="));
    const std::string json = quillstow::json::encode(command_dto::reclaim_mark_rebuild_reply(), *r);
    EXPECT_EQ(jq("keys_unsorted | length", json), "8");
    // The count is a whole number but is written with a fraction, as the page expects; the raw
    // text is searched so that jq cannot change its form.
    EXPECT_NE(json.find("\"observed_count\":" + std::to_string(c.ordinals.size()) + ".0"), std::string::npos)
        << json;
    EXPECT_FALSE(fs::exists(dest / ".lease"));
  }
}

TEST_F(GenerationOps, ReconcileRefusesWithoutConfirmationAndANewerWatermark) {
  // The request lacks the confirmation and names a folder that does not exist. That the folder is
  // still missing afterwards shows that the refusal comes before the destination is opened for
  // writing.
  auto r = backup_dispatch::reconcile_reclaim_mark(*s.session, {at(dir / "nowhere"), false});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, BackupStep::EncryptionStateMismatch);
  // The length and the run of 23 spaces pin the message exactly as it is sent, without quoting it
  // in full.
  EXPECT_EQ(r.error().message.size(), 109u);
  EXPECT_NE(r.error().message.find("have" + std::string(23, ' ') + "confirmed"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  run(a);
  // The operations write format version 1. A mark of version 2 may not be taken for a damaged or
  // absent one and rebuilt over: the request fails and the lease is given back.
  test::write_file(dest / ".quillstow-backup-reclaim.json",
                   R"({"format_version":2,"highest_reserved":1,"highest_committed":1,"live_committed":1})");
  auto newer = backup_dispatch::reconcile_reclaim_mark(*s.session, {at(dest), true});
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().step, BackupStep::Write);
  EXPECT_NE(newer.error().message.find("the backup reclaim watermark cannot be read"), std::string::npos)
      << newer.error().message;
  EXPECT_FALSE(fs::exists(dest / ".lease"));
}

// ---- staleness ---------------------------------------------------------------------------

struct GenerationStaleness : GenerationOps {
  // The clock stands still at this time, so the ages in the table come out exact to the second.
  // The rows' own times of creation lie before it, as they must for changes to count as past.
  static constexpr std::int64_t kNow = 1'900'000'000;  // later than any row's creation
  static constexpr std::int64_t kDay = 86'400;
  ManualClock clock{at_seconds(kNow)};

  void settings(bool path, std::optional<std::string> id, std::vector<BackupHistoryEntry> history) {
    AppSettings s;
    // The path is what makes a destination configured; without it the id and the history may be
    // present and still lead to no_destination.
    if (path) s.backup_destination_path = dest.string();
    s.backup_destination_id = std::move(id);
    s.backup_history = std::move(history);
    ASSERT_TRUE(settings_store::write_app_settings(app, s));
  }
  std::string sqlite3(const std::string& sql) {
    // Asks the database file through the separate shell, so that expected values do not come from
    // the code being tested.
    return test::run("sqlite3 " + test::shell_quote((a_root() / "notebook.db").string()) + " " +
                     test::shell_quote(sql))
        .out;
  }
  std::string notebook_id() { return snapshot::read_format_manifest(a_root()).value(); }
  std::string ask(const std::optional<fs::path>& folder = std::nullopt) {
    // Without a folder the answer has to come from the settings file; with one the folder is read
    // first. Both outcomes become a text, so one comparison covers a reply or a refusal.
    auto r = backup_dispatch::backup_staleness(handle, app, folder, clock);
    if (!r) return step_and_message(r.error());
    return json::encode(command_dto::backup_staleness_reply(), *r);
  }
};

TEST_F(GenerationStaleness, DecisionTable) {
  // Asked before a notebook is moved into the handle, which happens on the first turn of the loop
  // further down.
  EXPECT_EQ(ask(), "no_active_notebook: no active notebook");
  const std::string id = notebook_id();
  // The tables that record changes, as the sqlite3 shell finds them.
  std::vector<std::string> tables;
  // The tables are found by their updated_at column, so a new one is included without a change
  // here. Those of the search index are left out.
  const std::string names = sqlite3(
      "SELECT m.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' AND "
      "p.name = 'updated_at' AND m.name NOT LIKE 'search_index%'");
  for (std::size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1)
    tables.push_back(names.substr(at, nl - at));
  ASSERT_FALSE(tables.empty());
  struct Case {
    const char* name;
    bool path;
    std::optional<double> cached;  // history entry for this notebook at "dest-1"
    std::int64_t change_age;       // seconds before now of every change
    std::string expected;
  };
  // Ten days are 864'000 seconds, so this is 1'899'136'000, the time that appears in the expected
  // texts.
  const double last = static_cast<double>(kNow - 10 * kDay);
  // Ages are cut to whole days: 6 days and 23 hours give 6 and no signal, and 7 days reach the
  // threshold. A last backup an hour in the future makes the clock unusable and does signal.
  // Without a backup the same threshold applies to the oldest change, so 10 days signal and 3 do
  // not. In "up to date" the changes are 11 days old, before the backup of 10 days ago, whose
  // fraction of 0.75 is dropped in the reply.
  const Case cases[] = {
      {"6 days 23 hours", true, last, 6 * kDay + 23 * 3600,
       R"({"state":"stale","last_backup_at":1899136000.0,"oldest_unbacked_change_days":6,"from_cache":true,"signal":false,"threshold_days":7})"},
      {"7 days", true, last, 7 * kDay,
       R"({"state":"stale","last_backup_at":1899136000.0,"oldest_unbacked_change_days":7,"from_cache":true,"signal":true,"threshold_days":7})"},
      {"an hour ahead", true, static_cast<double>(kNow + 3600), kDay,
       R"({"state":"clock_unusable","last_backup_at":1900003600.0,"oldest_unbacked_change_days":null,"from_cache":true,"signal":true,"threshold_days":7})"},
      {"never, 10 days", true, std::nullopt, 10 * kDay,
       R"({"state":"never_backed_up","last_backup_at":null,"oldest_unbacked_change_days":10,"from_cache":true,"signal":true,"threshold_days":7})"},
      {"never, 3 days", true, std::nullopt, 3 * kDay,
       R"({"state":"never_backed_up","last_backup_at":null,"oldest_unbacked_change_days":3,"from_cache":true,"signal":false,"threshold_days":7})"},
      {"up to date", true, last + 0.75, 11 * kDay,
       R"({"state":"up_to_date","last_backup_at":1899136000.0,"oldest_unbacked_change_days":null,"from_cache":true,"signal":false,"threshold_days":7})"},
      {"no destination", false, last, kDay,
       R"({"state":"no_destination","last_backup_at":null,"oldest_unbacked_change_days":null,"from_cache":true,"signal":false,"threshold_days":7})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock on the handle and the one on the connection end with this block, before ask takes
      // the handle. The notebook is moved in on the first turn; later turns find it there.
      auto active = handle.lock_active();
      if (!active) active.slot().emplace(std::move(a.bundle));
      auto guard = db::lock_connection(*active->database());
      // Every table found above is set to the same time. One left out would keep a change of
      // another age, and the oldest one would no longer be what the case says.
      for (const auto& table : tables)
        ASSERT_TRUE(
            guard->database().execute("UPDATE \"" + table + "\" SET updated_at = ?1", kNow - c.change_age))
            << table;
    }
    std::vector<BackupHistoryEntry> history;
    // A case without a cached time gets an empty history, which stands for a notebook that was not
    // backed up before.
    if (c.cached) history.push_back({id, "dest-1", *c.cached});
    settings(c.path, "dest-1", history);
    audit::CapturingSubscriber events;
    EXPECT_EQ(ask(), c.expected);
    // The event says that the cache answered for a destination; with none configured there is
    // nothing to report.
    EXPECT_EQ(ops_of(events.events()), c.path ? "backup_staleness_cached " : "");
  }
  // The oldest change as the sqlite3 shell sees it, over every table with the column.
  std::string union_sql;
  for (const auto& table : tables)
    union_sql +=
        (union_sql.empty() ? "" : " UNION ALL ") + std::string("SELECT updated_at FROM \"") + table + "\"";
  // Checks the setup of the loop with the sqlite3 shell: the last case put the changes one day
  // back, so the smallest time must be 1'900'000'000 - 86'400 = 1'899'913'600.
  const std::string oldest = sqlite3("SELECT min(updated_at) FROM (" + union_sql + ")");
  EXPECT_EQ(oldest, std::to_string(kNow - kDay) + "\n");
  // A damaged settings file: the defaults, so no destination.
  test::write_file(settings_store::app_settings_path(app), "{ damaged");
  EXPECT_NE(ask().find("\"state\":\"no_destination\""), std::string::npos);
}

TEST_F(GenerationStaleness, AFolderIsOnlyReadAndItsGenerationsUpdateTheCache) {
  open_a();
  const std::string id = notebook_id();
  // The history holds a backup of two days ago for this notebook, so that a reply from the cache
  // can be told from one that found nothing.
  settings(true, "dest-1", {{id, "dest-1", static_cast<double>(kNow - 2 * kDay)}});
  // A folder that is not there, and one without a marker: the cache answers; nothing is made.
  const fs::path bare = dir / "bare";
  fs::create_directories(bare);
  // The mode is set outright, so that the comparison at the end does not depend on the umask of
  // the process.
  fs::permissions(bare, fs::perms(0755));
  for (const fs::path& p : {dir / "missing", bare}) {
    SCOPED_TRACE(p.string());
    audit::CapturingSubscriber events;
    const std::string r = ask(p);
    EXPECT_NE(r.find("\"from_cache\":true"), std::string::npos) << r;
    EXPECT_EQ(ops_of(events.events()), "backup_staleness_cached ");
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // With -mindepth 1 find names whatever lies below the folder and not the folder itself, so an
  // empty answer means that no marker, lease or reserve file was written.
  EXPECT_EQ(test::run("find " + test::shell_quote(bare.string()) + " -mindepth 1").out, "");
  EXPECT_EQ(test::run("stat -c %a " + test::shell_quote(bare.string())).out, "755\n");

  // A folder holding only unreadable generations: locked, whatever the cache holds.
  FilesystemTransport t = folder();
  // The one generation is B's and is then damaged. Its manifest can no longer say whose it is, so
  // the folder gives no answer about A's backups.
  auto other = backup_dispatch::run_backup(b.bundle.connection, b.root(), t);
  ASSERT_TRUE(other);
  damage_manifest(other->generation_id);
  // The time of two days ago from the cache must not appear here: last_backup_at is null,
  // from_cache is false and the state signals.
  EXPECT_EQ(
      ask(dest),
      R"({"state":"locked","last_backup_at":null,"oldest_unbacked_change_days":null,"from_cache":false,"signal":true,"threshold_days":7})");
}

TEST_F(GenerationStaleness, AFolderWithThisNotebooksGenerationRefreshesTheCache) {
  FilesystemTransport t = folder();
  // The backup comes before open_a, which moves the bundle this call needs.
  auto mine = backup_dispatch::run_backup(a.bundle.connection, a.root(), t);
  ASSERT_TRUE(mine);
  open_a();
  // The settings start without a path, an id or a history, so the entry found afterwards can have
  // come from nowhere but the folder.
  settings(false, std::nullopt, {});
  audit::CapturingSubscriber events;
  const std::string r = ask(dest);
  EXPECT_NE(r.find("\"from_cache\":false"), std::string::npos) << r;
  EXPECT_EQ(ops_of(events.events()), "");
  auto cached = settings_store::read_app_settings(app).value();
  ASSERT_EQ(cached.backup_history.size(), 1u);
  // The entry is filed under the id the folder itself carries, and there is one entry, for the one
  // generation read.
  EXPECT_EQ(cached.backup_history[0].destination_id, t.destination_id());
  // The cached time may have a fraction, while the reply gives whole seconds; hence the cast and
  // the ".0" put back in the expected text.
  EXPECT_NE(
      r.find("\"last_backup_at\":" +
             std::to_string(static_cast<std::int64_t>(cached.backup_history[0].last_success_at)) + ".0,"),
      std::string::npos)
      << r;
}

// ---- rollback copies ---------------------------------------------------------------------

// The replies as texts: member order, each `null` in its place, counts as integers and byte
// counts, times and sizes as reals with their fraction.
TEST(GenerationReplies, TheTextsThePageReads) {
  namespace bd = backup_dispatch;
  // The reply is filled by hand, so the test covers the encoding alone and needs neither a
  // destination nor a notebook.
  command_dto::GenerationListReply listing;
  // The creation time has a half second, which must survive, while the whole sizes beside it gain
  // a ".0".
  listing.generations = {{"g1", "nb", "Notes", 1700000000.5, 2048, 0, false}};
  // The missing title must be written as null and not left out, since the page counts on the
  // member being there.
  listing.other_notebooks = {{{"legacy", "nb2", std::nullopt, 0, 1, 1, true}}, 1, 1};
  listing.scoped_to_open_notebook = true;
  listing.space = engine::SpaceEstimate{std::nullopt, 4096, 0, engine::SpaceVerdict::Unknown};
  listing.unreadable = {{"g9", "manifest is damaged"}};
  command_dto::RollbackFilesReply rollback{{{19, 4096, 1700000000}, {18, 0, std::nullopt}}, true};
  // Where a reply has several numbers side by side they differ, as the 1 to 8 of the rebuild do,
  // so two members written in each other's place would show.
  const std::pair<std::string, std::string> cases[] = {
      {quillstow::json::encode(command_dto::backup_run_reply(),
                               {"r1", "d1", "nb", 3, 0, 1536, 2, true, false}),
       R"({"run_id":"r1","destination_id":"d1","notebook_id":"nb","objects_written":3,"objects_skipped":0,)"
       R"("bytes_written":1536.0,"reclaimed":2,"encrypted":true,"reclaim_refused_stale_listing":false})"},
      {quillstow::json::encode(command_dto::delete_generation_reply(), {2, 0.5, 1, true}),
       R"({"objects_removed":2,"bytes_reclaimed":0.5,"objects_unmeasured":1,"reclaim_refused_stale_listing":true})"},
      {quillstow::json::encode(command_dto::reclaim_mark_rebuild_reply(), {1, 2, 3, 4, 5, 6, 7, 8}),
       R"({"before_highest_reserved":1.0,"before_highest_committed":2.0,"before_live_committed":3.0,)"
       R"("after_highest_reserved":4.0,"after_highest_committed":5.0,"after_live_committed":6.0,)"
       R"("observed_highest":7.0,"observed_count":8.0})"},
      {quillstow::json::encode(command_dto::generation_list_reply(), listing),
       R"({"generations":[{"id":"g1","notebook_id":"nb","notebook_title":"Notes","created_at":1700000000.5,)"
       R"("apparent_size":2048.0,"reclaimable_size":0.0,"is_legacy":false}],"other_notebooks":{"generations":)"
       R"([{"id":"legacy","notebook_id":"nb2","notebook_title":null,"created_at":0.0,"apparent_size":1.0,)"
       R"("reclaimable_size":1.0,"is_legacy":true}],"generation_count":1,"disk_size":1.0},)"
       R"("scoped_to_open_notebook":true,"space":{"available":null,"required_for_next_run":4096.0,)"
       R"("sufficient":"unknown","reserved":0.0},"unreadable":[{"id":"g9","reason":"manifest is damaged"}],)"
       R"("encrypted":false})"},
      {quillstow::json::encode(command_dto::rollback_files_reply(), rollback),
       R"({"files":[{"version":19.0,"size_bytes":4096.0,"modified_unix_secs":1700000000.0},)"
       R"({"version":18.0,"size_bytes":0.0,"modified_unix_secs":null}],"notebook_open":true})"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST_F(GenerationOps, RollbackCopiesAreListedAndErasedWithTheirChecks) {
  // Without an open notebook the list is empty and says so, whereas an erase is refused with a
  // reason.
  EXPECT_EQ(json::encode(command_dto::rollback_files_reply(), backup_dispatch::list_rollback_files(handle)),
            R"({"files":[],"notebook_open":false})");
  EXPECT_EQ(step_and_message(backup_dispatch::erase_rollback_file(handle, 17).error()),
            "rollback_file_erase: no notebook is open, so there was nothing to erase.");
  open_a();
  // The version is the number at the end of the name. The three sizes differ, so a row that got
  // the size of another file would be noticed.
  test::write_file(a_root() / "notebook.db.bak-v16", std::string(100, 'x'));
  test::write_file(a_root() / "notebook.db.bak-v17", std::string(2048, 'y'));
  test::write_file(a_root() / "notebook.db.bak-v18", std::string(300, 'z'));
  auto listed = backup_dispatch::list_rollback_files(handle);
  ASSERT_EQ(listed.files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& f = listed.files[i];
    // The newest version comes first: the expected versions are 18, 17 and 16.
    EXPECT_EQ(f.version, 18 - i);
    const auto st =
        test::run("stat -c '%s %Y' " +
                  test::shell_quote((a_root() / ("notebook.db.bak-v" + std::to_string(f.version))).string()))
            .out;
    // The size and the time of change are held against stat; a missing time would become 0 and
    // fail the comparison.
    EXPECT_EQ(st,
              std::to_string(f.size_bytes) + " " + std::to_string(f.modified_unix_secs.value_or(0)) + "\n");
  }
  // The version arrives as a floating-point number, so it is checked before it is converted: a
  // fraction, a negative number, 2 to the power of 32, infinity and NaN are refused alike.
  for (double bad : {17.5, -1.0, 4294967296.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(
        step_and_message(backup_dispatch::erase_rollback_file(handle, bad).error()),
        "rollback_file_erase: the request carried a schema version that is not a whole number in range.")
        << bad;
  }
  EXPECT_EQ(backup_dispatch::list_rollback_files(handle).files.size(), 3u);
  // Both ends of the permitted range pass the check of the number and fail one step later, because
  // no such copy exists: 4294967295 is accepted as a version where 4294967296 was not.
  for (double edge : {0.0, 4294967295.0}) {
    auto e = backup_dispatch::erase_rollback_file(handle, edge);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().step, BackupStep::RollbackFileErase);
    EXPECT_NE(e.error().message.find("it is no longer there; the list was out of date"), std::string::npos)
        << e.error().message;
  }
  auto erased = backup_dispatch::erase_rollback_file(handle, 17);
  ASSERT_TRUE(erased) << step_and_message(erased.error());
  // The bytes freed are the 2048 the file was written with.
  EXPECT_EQ(json::encode(command_dto::erase_rollback_file_reply(), *erased),
            R"({"version":17.0,"bytes_freed":2048.0})");
  EXPECT_FALSE(fs::exists(a_root() / "notebook.db.bak-v17"));
  // The copies on either side of the erased one must still be listed, newest first.
  auto again = backup_dispatch::list_rollback_files(handle);
  ASSERT_EQ(again.files.size(), 2u);
  EXPECT_EQ(again.files[0].version, 18u);
  EXPECT_EQ(again.files[1].version, 16u);
}

}  // namespace
}  // namespace quillstow
