// Destinations that someone else can write to, or whose disk rots. Each row damages a folder
// destination (plain or sealed) that holds three generations of one notebook, then lists it,
// restores the damaged generation and a sound one into a small file system of their own, and
// backs up once more; what each operation answered is compared as text, with the generation
// ids written as {g1} to {g4} and other varying texts by name ({blob}, {later}, ...).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "backup/engine/generations.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/transport/run_journal.hpp"
#include "backup_ops/ops/delete_generation.hpp"
#include "backup_ops/ops/generation_listing.hpp"
#include "backup_ops/ops/verify_backup.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "restore_fixture.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::shell_quote;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Zeros without holding them in memory.
class Zeros final : public ByteSource {
 public:
  explicit Zeros(std::uint64_t n) : left_(n) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
    std::fill_n(buf.data(), n, std::uint8_t{0});
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

// Makes `levels` nested folders named "d" in `at`, holding one descriptor at a time (no path
// that deep could be opened by name).
void make_deep_tree(const fs::path& at, int levels) {
  int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0700), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  ::close(dir);
}

// Removes such a tree a level at a time: the folder inside "d" is moved up beside it, the
// emptied "d" removed and the moved one takes its name.
void remove_deep_tree(const fs::path& at) {
  const int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (;;) {
    const int d = ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) break;
    const bool inner = ::renameat(d, "d", dir, "d.up") == 0;
    ::close(d);
    if (::unlinkat(dir, "d", AT_REMOVEDIR) != 0 || !inner) break;
    if (::renameat(dir, "d.up", dir, "d") != 0) break;
  }
  ::close(dir);
}

struct HostileDestination : test::RestoreFixture {
  std::vector<std::string> ids;  // g1, g2, g3 (and a g4 some rows add): oldest first
  std::string big_blob;          // the 70,000-byte blob's path in the notebook
  std::vector<fs::path> deep_trees;
  std::map<std::string, std::string> stamps;  // texts shown by name, as the ids are
  test::ComputerRecords records{app};
  int restores = 0;

  // Less room than the 64 MiB space reserve: no destination of the table writes one. This
  // computer keeps its run records and manifest digests as the program does.
  void SetUp() override {
    RestoreFixture::SetUp();
    probe.reset();
    probe = test::report_available(48ull << 20);
  }
  void TearDown() override {
    for (const auto& at : deep_trees) remove_deep_tree(at);
  }
  // A file of this system's temporary form, `age` seconds old.
  void leave_temporary(const fs::path& at, std::string_view bytes, std::int64_t age) {
    test::write_file(at, bytes);
    const timespec when{static_cast<time_t>(::time(nullptr) - age), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  // A killed run's leftovers: an empty two-hour-old temporary in the newest generation's folder
  // and a fresh one among the blobs.
  void leave_temporaries() {
    leave_temporary(manifest_of(3).parent_path() / ".tmpAb12Cd", "", 2 * 3600);
    for (const auto& entry : fs::recursive_directory_iterator(dest / "blobs"))
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".tmp")) {
        leave_temporary(entry.path().parent_path() / ".tmpQ1w2E3", "half a", 0);
        break;
      }
  }
  // The manifest of `g` grown to 1.5 GiB (sparse: no disk spent).
  void swell_manifest(int g) { fs::resize_file(manifest_of(g), 1536ull << 20); }
  // Another generation's stored manifest in place of generation `g`'s, or (g 0) under a new id
  // made now.
  void copy_manifest_over(int from, int g) {
    fs::path to;
    if (g == 0) {
      const std::string id = uuid::new_v7();
      fs::create_directories(dest / "generations" / id);
      to = dest / "generations" / id / "manifest.json";
      ids.push_back(id);
    } else {
      to = manifest_of(g);
    }
    fs::copy_file(manifest_of(from), to, fs::copy_options::overwrite_existing);
  }

  // A fresh destination of its own with three generations of a fresh notebook.
  void populate(const std::string& name, bool sealed) {
    dest = dir / ("dest-" + name);
    stamps.clear();
    transport.reset();
    make_notebook();
    open_destination(sealed);
    ids = {back_up(), back_up(), back_up()};
  }
  std::string roles(std::string text) const {
    for (std::size_t i = 0; i < ids.size(); ++i)
      replace_all(text, ids[i], "{g" + std::to_string(i + 1) + "}");
    if (!big_blob.empty()) replace_all(text, big_blob, "{blob}");
    for (const auto& [name, value] : stamps) replace_all(text, value, name);
    return text;
  }
  fs::path manifest_of(int g) const { return dest / "generations" / ids[g - 1] / "manifest.json"; }
  // Gives g3 an id made two days from now (its folder renamed, as if that generation were made
  // then) and copies g1's stored manifest over its own; or, with `fresh`, copies g1's manifest
  // under such an id where there was no generation (g4).
  void copy_old_manifest_to_later_id(bool fresh) {
    const std::int64_t then = ::time(nullptr) + 2 * 86400;
    ManualClock later{TimePoint(std::chrono::seconds(then))};
    uuid::V7Generator ids_then(later);
    const std::string id = ids_then.next();
    fs::create_directories(dest / "generations" / id);
    if (!fresh) {
      fs::remove(dest / "generations" / id);
      fs::rename(dest / "generations" / ids[2], dest / "generations" / id);
    }
    fs::copy_file(manifest_of(1), dest / "generations" / id / "manifest.json",
                  fs::copy_options::overwrite_existing);
    if (fresh)
      ids.push_back(id);
    else
      ids[2] = id;
    auto listed = backup::engine::read_generation_manifest(*transport, ids[0]);
    ASSERT_TRUE(listed);
    stamps["{g1 written}"] =
        std::to_string(std::get<backup::engine::ManifestRead::Present>(listed->value).manifest.created_at);
    stamps["{later}"] = std::to_string(then);
  }
  // Makes the stored 70,000-byte blob 64 MiB long (sealed as such at a sealed destination).
  void lengthen_big_blob() {
    const std::uint64_t length = 64ull << 20;
    auto listed = transport->list_objects("blobs/");
    ASSERT_TRUE(listed);
    for (const auto& meta : *listed) {
      if (meta.size != 70000) continue;
      if (key_hex.empty()) {
        fs::resize_file(dest / meta.key, length);  // sparse: no disk spent
      } else {
        Zeros zeros(length);
        ASSERT_TRUE(transport->put_object_from_file(meta.key, zeros, length));
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(nb->root() / "blobs"))
      if (entry.is_regular_file() && entry.file_size() == 70000)
        big_blob = fs::relative(entry.path(), nb->root()).string();
  }

  std::string listing() {
    auto r = backup_dispatch::list_backup_generations(
        *s.session, handle, command_dto::DestinationRef{test::ref::Path{dest.string()}});
    if (!r) return roles(test::outcome_of(r));
    std::vector<std::string> readable;
    for (const auto& row : r->other_notebooks.generations) readable.push_back(row.id);
    std::ranges::sort(readable);
    std::string out = "readable:";
    for (const auto& id : readable) out += " " + id;
    out += "; unreadable:";
    for (const auto& row : r->unreadable) out += " " + row.id + " (" + row.reason + ")";
    return roles(out);
  }
  // Restores into a file system of 16 MiB, so that a flood cannot fill the machine's disk.
  std::string restore_of(int g) {
    const fs::path into = dir / ("into-" + std::to_string(++restores));
    test::SmallTmpfs small(into, "16m");
    if (!small.mounted()) return "(no tmpfs)";
    out = into;
    auto r = restore(request(ids[g - 1], "R"));
    return roles(test::outcome_of(r));
  }
  std::string back_up_again() {
    auto r = backup_dispatch::run_backup(nb->bundle.connection, nb->root(), *transport);
    return r ? "(succeeded)" : roles(r.error().message());
  }
};

const std::string kNotAManifest =
    "backup could not be verified after writing (manifest): the backup manifest could not be read: key must "
    "be a "
    "string at line 1 column 3";

// The restore stops at the first piece offered after the one that crossed the recorded size: two
// pieces of the folder's 64 KiB reads, or one 1 MiB chunk of a sealed object. It names the file
// and what repairs it.
std::string too_long(std::uint64_t seen) {
  return "gate: backup could not be verified after writing (restore): '{blob}' is more than " +
         std::to_string(seen) +
         " bytes, the manifest records 70000; the file '{blob}' is damaged at this destination, and the next "
         "backup to it of a notebook that holds that file repairs it";
}

struct OddObjectRow {
  std::string name;
  bool sealed;
  std::function<void(HostileDestination&)> damage;
  std::string listing, restore_damaged, restore_sound, back_up;
  int damaged = 2;  // the generation whose restore is `restore_damaged`
};

const std::string kElsewhere =
    "the manifest was written at {g1 written}, before its generation began at {later} (seconds since 1970): "
    "it "
    "belongs to another generation";

TEST_F(HostileDestination, EachDamageIsReportedWhereItIsAndTheRestStaysUsable) {
  if (!test::SmallTmpfs(dir / "probe", "1m").mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string all_readable = "readable: {g1} {g2} {g3}; unreadable:";
  const std::string g2_unreadable_as = "readable: {g1} {g3}; unreadable: {g2} (";
  std::vector<OddObjectRow> rows = {
      {"plain manifest damaged", false,
       [](HostileDestination& h) { test::write_file(h.manifest_of(2), "{ not a manifest"); },
       g2_unreadable_as + kNotAManifest + ")",
       "generation_unreadable: backup generation '{g2}' cannot be read: " + kNotAManifest, "(succeeded)",
       "backup generation '{g2}' cannot be read: " + kNotAManifest},
      {"sealed manifest truncated to an impossible size", true,
       [](HostileDestination& h) { fs::resize_file(h.manifest_of(2), 34); },
       g2_unreadable_as +
           "backup object 'generations/{g2}/manifest.json' is truncated (34 bytes, minimum 35))",
       "generation_unreadable: backup generation '{g2}' cannot be read: backup object "
       "'generations/{g2}/manifest.json' "
       "is truncated (34 bytes, minimum 35)",
       "(succeeded)",
       "backup generation '{g2}' cannot be read: backup object 'generations/{g2}/manifest.json' is truncated "
       "(34 "
       "bytes, minimum 35)"},
      {"plain object far longer than its record", false, [](HostileDestination& h) { h.lengthen_big_blob(); },
       all_readable, too_long(131072), too_long(131072), "(succeeded)"},
      {"sealed object far longer than its record", true, [](HostileDestination& h) { h.lengthen_big_blob(); },
       all_readable, too_long(1048576), too_long(1048576), "(succeeded)"},
      {"a folder tree 8,000 levels deep under generations", false,
       [](HostileDestination& h) {
         h.deep_trees.push_back(h.dest / "generations");
         make_deep_tree(h.dest / "generations", 8000);
       },
       all_readable, "(succeeded)", "(succeeded)", "(succeeded)"},
      {"plain manifest copied under a fresh, later id", false,
       [](HostileDestination& h) { h.copy_old_manifest_to_later_id(true); },
       "readable: {g1} {g2} {g3}; unreadable: {g4} (" + kElsewhere + ")",
       "generation_unreadable: backup generation '{g4}' cannot be read: " + kElsewhere, "(succeeded)",
       "backup generation '{g4}' cannot be read: " + kElsewhere, 4},
      {"sealed manifest copied over a later generation's", true,
       [](HostileDestination& h) { h.copy_old_manifest_to_later_id(false); },
       "readable: {g1} {g2}; unreadable: {g3} (" + kElsewhere + ")",
       "generation_unreadable: backup generation '{g3}' cannot be read: " + kElsewhere, "(succeeded)",
       "backup generation '{g3}' cannot be read: " + kElsewhere, 3},
  };
  const std::string swollen = "the manifest is larger than 536870912 bytes";
  const std::string replaced =
      "the manifest differs from the one this computer wrote or verified for this generation: it was "
      "replaced at "
      "the destination";
  const std::string copied =
      "the manifest is the one this computer wrote or verified for generation '{g1}': it "
      "was copied here";
  rows.push_back({"sealed: a killed run's temporaries in a generation's folder and among the blobs", true,
                  [](HostileDestination& h) { h.leave_temporaries(); }, all_readable, "(succeeded)",
                  "(succeeded)", "(succeeded)"});
  rows.push_back({"sealed: a manifest of 1.5 GiB", true, [](HostileDestination& h) { h.swell_manifest(2); },
                  g2_unreadable_as + swollen + ")",
                  "generation_unreadable: backup generation '{g2}' cannot be read: " + swollen, "(succeeded)",
                  "backup generation '{g2}' cannot be read: " + swollen});
  rows.push_back({"plain: an older manifest copied over a newer one the same day", false,
                  [](HostileDestination& h) { h.copy_manifest_over(1, 2); },
                  g2_unreadable_as + replaced + ")",
                  "generation_unreadable: backup generation '{g2}' cannot be read: " + replaced,
                  "(succeeded)", "backup generation '{g2}' cannot be read: " + replaced});
  rows.push_back({"sealed: a manifest copied under a new id made the same day", true,
                  [](HostileDestination& h) { h.copy_manifest_over(1, 0); },
                  "readable: {g1} {g2} {g3}; unreadable: {g4} (" + copied + ")",
                  "generation_unreadable: backup generation '{g4}' cannot be read: " + copied, "(succeeded)",
                  "backup generation '{g4}' cannot be read: " + copied, 4});
  for (const OddObjectRow& row : rows) {
    SCOPED_TRACE(row.name);
    populate(row.name, row.sealed);
    row.damage(*this);
    EXPECT_EQ(listing(), row.listing);
    EXPECT_EQ(restore_of(row.damaged), row.restore_damaged);
    EXPECT_EQ(restore_of(1), row.restore_sound);
    // A backup whose own generation verified is kept: what `back_up` names stops only its
    // reclaim, which is reported beside the success.
    audit::CapturingSubscriber events;
    EXPECT_EQ(back_up_again(), "(succeeded)");
    if (row.back_up != "(succeeded)") {
      EXPECT_NE(test::last_fields(events.events(), "backup_reclaim_refused"), "");
    }
  }
}

// A run killed while writing a side file at the root leaves its temporary there. The next
// opening that writes removes those of this system's naming that have stood for an hour; a
// fresh one may be another process's write under way, and anything else is the user's.
TEST_F(HostileDestination, AWritingOpeningRemovesOnlyStaleRootTemporariesOfItsOwnKind) {
  populate("temporaries", false);
  const auto aged = [&](const std::string& name, std::int64_t age, bool folder = false) {
    if (folder)
      fs::create_directory(dest / name);
    else
      test::write_file(dest / name, "left behind");
    const timespec when{static_cast<time_t>(::time(nullptr) - age), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dest / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  aged(".tmpAbC123", 2 * 3600);
  aged(".tmpXyZ789", 60);
  aged(".tmp-notes", 2 * 3600);
  aged(".tmpAbC1234", 2 * 3600);
  aged(".tmpFoLdEr", 2 * 3600, true);
  aged("notes.txt", 2 * 3600);
  const auto root_names = [&] {
    return test::run("cd " + shell_quote(dest.string()) +
                     " && find . -mindepth 1 -maxdepth 1 \\( -name '.tmp*' -o -name notes.txt \\) | LC_ALL=C "
                     "sort | tr '\\n' ' '")
        .out;
  };
  const std::string all = "./.tmp-notes ./.tmpAbC123 ./.tmpAbC1234 ./.tmpFoLdEr ./.tmpXyZ789 ./notes.txt ";
  EXPECT_EQ(root_names(), all);

  // Reading the destination changes nothing there.
  EXPECT_EQ(listing(), "readable: {g1} {g2} {g3}; unreadable:");
  EXPECT_EQ(root_names(), all);

  auto deleted = backup_dispatch::delete_backup_generation(
      *s.session,
      command_dto::GenerationRequest{command_dto::DestinationRef{test::ref::Path{dest.string()}}, ids[0]});
  ASSERT_TRUE(deleted) << test::outcome_of(deleted);
  EXPECT_EQ(root_names(), "./.tmp-notes ./.tmpAbC1234 ./.tmpFoLdEr ./.tmpXyZ789 ./notes.txt ");
}

// A run killed part-way leaves temporaries anywhere in the destination. They never stand in the
// way of a later delete or backup, the next writing opening removes those that have stood for
// an hour at every level, and a deleted generation leaves no file of its own folder behind.
TEST_F(HostileDestination, AKilledRunsTemporariesNeitherBlockNorStay) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    populate(sealed ? "sealed-leftovers" : "plain-leftovers", sealed);
    leave_temporaries();
    const fs::path stale_blob_temporary = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(dest / "blobs"))
        if (entry.path().filename() == ".tmpQ1w2E3") return entry.path().parent_path() / ".tmpZz9Yy8";
      return fs::path();
    }();
    ASSERT_FALSE(stale_blob_temporary.empty());
    leave_temporary(stale_blob_temporary, "x", 2 * 3600);
    const auto temporaries = [&] {
      return roles(
          test::run("cd " + shell_quote(dest.string()) +
                    " && find . -name '.tmp*' -printf '%f ' | tr ' ' '\\n' | LC_ALL=C sort | tr '\\n' ' '")
              .out);
    };
    EXPECT_EQ(temporaries(), ".tmpAb12Cd .tmpQ1w2E3 .tmpZz9Yy8 ");

    auto deleted = backup_dispatch::delete_backup_generation(
        *s.session,
        command_dto::GenerationRequest{command_dto::DestinationRef{test::ref::Path{dest.string()}}, ids[0]});
    ASSERT_TRUE(deleted) << test::outcome_of(deleted);
    EXPECT_EQ(temporaries(), ".tmpQ1w2E3 ");
    EXPECT_EQ(
        test::run("find " + shell_quote((dest / "generations" / ids[0]).string()) + " -type f 2>/dev/null")
            .out,
        "");
    EXPECT_EQ(back_up_again(), "(succeeded)");
    EXPECT_TRUE(listing().starts_with("readable: {g2} {g3} ")) << listing();
  }
}

// The generation folders that hold no manifest: what a withdrawn or deleted generation would
// leave behind.
std::string folders_without_manifest(const fs::path& dest) {
  return test::run("cd " + shell_quote((dest / "generations").string()) +
                   " && for d in */; do [ -e \"$d/manifest.json\" ] || printf '%s ' \"$d\"; done")
      .out;
}

// A damaged newest manifest blocks nothing: it is listed as unreadable with its reason, the
// verification of the destination names it beside the sound generation it verified, and it can
// be deleted, its folder with it, while the readable generations stay whole.
TEST_F(HostileDestination, ADamagedNewestGenerationIsNamedAndCanBeDeleted) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    populate(sealed ? "damaged-newest-sealed" : "damaged-newest-plain", sealed);
    const std::string reason =
        sealed ? "backup object 'generations/{g3}/manifest.json' is truncated (20 bytes, minimum 35)"
               : "backup could not be verified after writing (manifest): the backup manifest could not be "
                 "read: EOF while parsing an object at line 2 column 18";
    fs::resize_file(manifest_of(3), 20);
    const std::string damaged_listing = "readable: {g1} {g2}; unreadable: {g3} (" + reason + ")";
    EXPECT_EQ(listing(), damaged_listing);

    const command_dto::DestinationRef where{test::ref::Path{dest.string()}};
    auto verified = backup_dispatch::verify_backup(*s.session, command_dto::BackupRequest{where});
    ASSERT_TRUE(verified) << test::outcome_of(verified);
    ASSERT_EQ(verified->unreadable.size(), 1u);
    EXPECT_EQ(verified->unreadable[0].id, ids[2]);
    EXPECT_EQ(roles(verified->unreadable[0].reason), reason);

    // A backup refused beside it leaves no empty generation folder either way.
    back_up_again();
    EXPECT_EQ(folders_without_manifest(dest), "");

    auto deleted =
        backup_dispatch::delete_backup_generation(*s.session, command_dto::GenerationRequest{where, ids[2]});
    ASSERT_TRUE(deleted) << test::outcome_of(deleted);
    EXPECT_FALSE(fs::exists(dest / "generations" / ids[2]));
    EXPECT_FALSE(listing().contains("{g3}")) << listing();
    EXPECT_TRUE(listing().starts_with("readable: {g1} {g2}")) << listing();
    EXPECT_TRUE(listing().ends_with("; unreadable:")) << listing();
    EXPECT_EQ(restore_of(2), "(succeeded)");
    auto again = backup_dispatch::verify_backup(*s.session, command_dto::BackupRequest{where});
    ASSERT_TRUE(again) << test::outcome_of(again);
    EXPECT_TRUE(again->unreadable.empty());
    // With the damaged generation gone, backups and their reclaim go on as before.
    EXPECT_EQ(back_up_again(), "(succeeded)");
    EXPECT_EQ(folders_without_manifest(dest), "");
  }
}

// Backups made beside a damaged generation are kept and listed: their own generation verified,
// and a reclaim held back by the damaged one is no failure of theirs.
TEST_F(HostileDestination, BackupsBesideADamagedGenerationAreKept) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    populate(sealed ? "kept-beside-sealed" : "kept-beside-plain", sealed);
    fs::resize_file(manifest_of(3), 20);
    EXPECT_EQ(back_up_again(), "(succeeded)");
    EXPECT_EQ(back_up_again(), "(succeeded)");
    auto r = backup_dispatch::list_backup_generations(
        *s.session, handle, command_dto::DestinationRef{test::ref::Path{dest.string()}});
    ASSERT_TRUE(r) << test::outcome_of(r);
    EXPECT_EQ(r->other_notebooks.generations.size(), 4u);
    EXPECT_EQ(r->unreadable.size(), 1u);
    EXPECT_EQ(folders_without_manifest(dest), "");
  }
}

// When every generation is unreadable there is nothing sound to verify: the answer names the
// newest damaged one instead of saying the destination holds no backup.
TEST_F(HostileDestination, AVerificationWithOnlyUnreadableGenerationsNamesTheNewest) {
  populate("only-damaged", false);
  for (int g = 1; g <= 3; ++g) test::write_file(manifest_of(g), "{ not a manifest");
  auto verified = backup_dispatch::verify_backup(
      *s.session, command_dto::BackupRequest{command_dto::DestinationRef{test::ref::Path{dest.string()}}});
  EXPECT_EQ(roles(test::outcome_of(verified)),
            "generation_unreadable: backup generation '{g3}' cannot be read: " + kNotAManifest);
}

// Records that are a few bytes long are read only up to a small limit, and a larger one is
// refused before its bytes are read: the memory a hostile destination can take stays small.
TEST_F(HostileDestination, ARecordPastItsLimitIsRefusedBeforeItIsRead) {
  populate("records", false);
  const auto peak_rss = [] {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<std::uint64_t>(use.ru_maxrss) * 1024;
  };
  const std::uint64_t before = peak_rss();
  test::write_file(dest / ".lease", "");
  fs::resize_file(dest / ".lease", 1ull << 30);
  EXPECT_EQ(back_up_again(), "(succeeded)");  // an object too large to be a lease is taken over
  fs::resize_file(dest / ".quillstow-backup-reclaim.json", 1ull << 30);
  EXPECT_EQ(
      back_up_again(),
      "the backup reclaim watermark cannot be read: the reclaim watermark is larger than 1048576 bytes");
  fs::resize_file(dest / ".quillstow-backup-destination.json", 1ull << 30);
  EXPECT_EQ(listing(),
            "destination_unavailable: backup destination marker is unreadable: the identity marker is larger "
            "than 1048576 bytes");
  EXPECT_LT(peak_rss() - before, 64ull << 20);
}

// The screen asks for the encryption state as soon as a folder is chosen, often one no backup
// has made yet: such a folder holds nothing, so encryption can be switched on for it, and asking
// makes nothing.
TEST_F(HostileDestination, AFolderNotMadeYetCanBeEncryptedAndAskingMakesNothing) {
  const fs::path fresh = dir / "not made yet" / "Backups";
  auto r = encryption_dispatch::backup_encryption_state(
      *s.session, command_dto::DestinationRef{test::ref::Path{fresh.string()}});
  ASSERT_TRUE(r) << test::outcome_of(r);
  EXPECT_FALSE(r->encrypted);
  EXPECT_TRUE(r->can_enable);
  EXPECT_FALSE(r->blocked_reason.has_value());
  EXPECT_FALSE(fs::exists(dir / "not made yet"));
}

}  // namespace
}  // namespace quillstow
