// Generations of a destination: a folder laid out by Python (not by our writers) listed,
// summarised and counted; a failing read in the middle of a listing; and damaged sealed
// manifests through the encrypting view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "backup/engine/generations.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "file_errors/backup_errors.hpp"
#include "hooked_transport.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using backup::engine::GenerationCensus;
using backup::engine::GenerationSummary;
using backup::engine::UnreadableGeneration;
using test::run;
using test::shell_quote;

// The largest 64-bit unsigned value, 2^64 - 1. It is the expected total when adding up sizes would
// overflow.
constexpr std::uint64_t kMax = 18446744073709551615ULL;

// Writes the destination with Python's json module. `M` builds a manifest as another program
// would write one: members in a different order from ours, the title left out.
const char* kLayout = R"PY(
import json, os, sys
root = sys.argv[1]
def M(nb, created, snap, sizes, ordinal=None, version=1, snap_path=None):
    m = {"notebook_id": nb, "format_version": version, "created_at": created,
         "source": {"schema_version": 18, "app_version": "0.9.0"},
         "snapshot": {"path": snap_path or "snapshots/" + "a" * 64 + ".db", "sha256": "a" * 64, "size": snap},
         "entries": [{"path": "blobs/%d" % i, "sha256": "b" * 64, "size": s} for i, s in enumerate(sizes)],
         "freshness": {"max_updated_at": 0, "expected_row_counts": {"nodes": 1}}, "encryption": None}
    if ordinal is not None:
        m["ordinal"] = ordinal
    return json.dumps(m, indent=1)
def T(u, k):
    # A creation time k seconds after the time in a version-7 id, as a run stamps its manifest.
    return int(u.replace("-", "").strip("{}")[:12], 16) // 1000 + k
def put(key, text):
    path = os.path.join(root, key)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
put("manifest.json", M("nb-legacy", 100, 10, [1, 2], snap_path="notebook.db"))
put("generations/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b/manifest.json", M("nb", T("0190a1b2-c3d4-7e5f", 200), 100, [5], ordinal=3))
put("generations/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b/format.json", '{"format_version": 1}')
put("generations/0193ffee-0011-7abc-9def-112233445566/manifest.json", M("nb", T("0193ffee-0011-7abc", 400), 0, [], ordinal=7))
put("generations/0191c0de0000700080000000000000aa/manifest.json", M("nb", T("0191c0de0000700080", 300), 2**64 - 1, [10]))
put("generations/{0192beef-0000-7000-8000-0000000000bb}/manifest.json", M("nb", T("{0192beef-0000-7000", 350), 7, []))
put("generations/0190ABCD-0000-7000-8000-0000000000CC/manifest.json", M("nb", 150, 1, []))
put("generations/not-a-uuid/manifest.json", M("nb", 160, 1, []))
put("generations/legacy/manifest.json", M("nb", 170, 1, []))
put("generations/0192aaaa-0000-7000-8000-000000000001/manifest.json", M("nb", 380, 1, [], version=2))
put("generations/0190aaaa-0000-7000-8000-000000000002/manifest.json", "{")
)PY";

// A destination whose files come from the Python script, so the readers are tested against
// manifests our own writer did not produce. Member order matters: root is built from dir, and t
// from root. The transport is constructed before the directory exists; the constructor body
// creates it and fills it.
struct LaidOutFolder {
  test::TempDir dir;
  fs::path root = dir / "dest";
  backup::filesystem::FilesystemTransport t{root, "dest-python"};

  LaidOutFolder() {
    fs::create_directories(root);
    const auto r = run("/usr/bin/python3 -c " + shell_quote(kLayout) + " " + shell_quote(root.string()));
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // script throws and ends the test that way.
    if (r.exit_code != 0) throw std::runtime_error("layout script failed");
  }
};

// An absent id stands for the manifest at the root of the destination; it is given a printable
// name for traces and comparisons.
std::string text(const GenerationId& id) { return id.value_or("(legacy)"); }

// `k` seconds after the time in a version-7 id (its first twelve hex digits, in milliseconds).
std::int64_t after(std::string_view id, std::int64_t k) {
  // Hyphens and braces are dropped, so plain, undashed and braced ids all give the same digits.
  std::string hex;
  for (char c : id)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  // The milliseconds are cut to whole seconds before k is added, as the script's T does, so both
  // sides agree exactly. For 0190a1b2-c3d4 the digits are 1720699765716 ms, which gives 1720699765
  // s, and with k = 200 the result is 1720699965. At least one hex digit is needed, since stoull
  // throws on an empty string.
  return static_cast<std::int64_t>(std::stoull(hex.substr(0, 12), nullptr, 16) / 1000) + k;
}

// The script writes ten manifests. Five are listed, two are reported as unreadable, and three
// appear in neither list: the folders named with an upper-case id, "not-a-uuid" and "legacy".
// Being skipped is therefore different from being unreadable.
TEST(Generations, APythonLaidOutFolderListsExactlyTheUuidGenerationsInOrder) {
  LaidOutFolder f;
  auto listing = backup::engine::list_generations(f.t);
  ASSERT_TRUE(listing) << listing.error().message();

  std::vector<std::string> ids;
  for (const auto& [id, manifest] : listing->manifests) ids.push_back(text(id) + " " + manifest.notebook_id);
  // The root manifest comes first, then the ids in byte order rather than by time. That is why the
  // braced 0192beef id comes last, after 0193ffee: '{' sorts after the digits.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "(legacy) nb-legacy",
                     "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b nb",
                     "0191c0de0000700080000000000000aa nb",
                     "0193ffee-0011-7abc-9def-112233445566 nb",
                     "{0192beef-0000-7000-8000-0000000000bb} nb",
                 }));

  // Unreadable generations do not fail the listing. They are collected beside the good ones, also
  // in id order, although the script wrote 0192aaaa before 0190aaaa.
  ASSERT_EQ(listing->unreadable.size(), 2u);
  EXPECT_EQ(listing->unreadable[0].id, "0190aaaa-0000-7000-8000-000000000002");
  // Only the start of the reason is compared, because what follows the colon is the detail of why
  // the text "{" could not be read.
  EXPECT_TRUE(listing->unreadable[0].reason.starts_with(
      "backup could not be verified after writing (manifest): the backup manifest could not be read: "))
      << listing->unreadable[0].reason;
  EXPECT_EQ(listing->unreadable[1],
            (UnreadableGeneration{"0192aaaa-0000-7000-8000-000000000001",
                                  "backup manifest format 2 is newer than this build supports (1)"}));

  // A transport that lists in another order gives the same listing.
  test::HookedTransport reversed(f.t);
  // The hook reverses the keys after the folder has listed them, so equal results below show that
  // the order comes from the listing code and not from the transport.
  reversed.edit_list = [](std::vector<backup::ObjectMeta>& keys) { std::ranges::reverse(keys); };
  auto again = backup::engine::list_generations(reversed);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->manifests, listing->manifests);
  EXPECT_EQ(again->unreadable, listing->unreadable);

  auto summaries = backup::engine::list_generation_summaries(f.t);
  ASSERT_TRUE(summaries);
  // The third member is the snapshot size plus the sizes of the entries: 10 + 1 + 2 = 13 for the
  // root manifest and 100 + 5 = 105 for the next. For 0191c0de the sum is 2^64 - 1 + 10, which
  // must stop at kMax instead of wrapping round to 9. The two unreadable generations have no
  // summary.
  EXPECT_EQ(*summaries, (std::vector<GenerationSummary>{
                            {"nb-legacy", std::nullopt, 13, 100},
                            {"nb", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", 105, after("0190a1b2-c3d4", 200)},
                            {"nb", "0191c0de0000700080000000000000aa", kMax, after("0191c0de0000", 300)},
                            {"nb", "0193ffee-0011-7abc-9def-112233445566", 0, after("0193ffee-0011", 400)},
                            {"nb", "{0192beef-0000-7000-8000-0000000000bb}", 7, after("0192beef-0000", 350)},
                        }));

  // Ordinals 3 and 7 and three manifests without one.
  auto census = backup::engine::live_generation_census(f.t, *summaries);
  ASSERT_TRUE(census);
  // 7 is the larger of the two stored ordinals. The manifests without an ordinal are accepted and
  // do not disturb the result, even though the summaries passed in cover five generations.
  EXPECT_EQ(*census, (GenerationCensus{7, 2}));

  // The census reads every manifest again: one gone since the summaries fails it.
  fs::remove(f.root / "generations/0191c0de0000700080000000000000aa/manifest.json");
  // The old summaries are passed again on purpose: they still name the removed generation, and the
  // error must name it too rather than count the remaining four.
  auto stale = backup::engine::live_generation_census(f.t, *summaries);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "this destination holds no complete backup generation '0191c0de0000700080000000000000aa'");
}

// Reading one generation on request turns into an error what a listing would only set aside. The
// cases cover the root manifest, a good generation, one that does not exist, and one that exists
// but has too new a format; the last two get different wording.
TEST(Generations, RequiringOneManifestNamesTheGenerationOrLegacy) {
  LaidOutFolder f;
  struct Case {
    GenerationId id;
    std::string outcome;  // "nb" (the notebook id) or the message
  };
  const Case cases[] = {
      {std::nullopt, "nb-legacy"},
      {"0193ffee-0011-7abc-9def-112233445566", "nb"},
      {"0190ffff-0000-7000-8000-000000000000",
       "this destination holds no complete backup generation '0190ffff-0000-7000-8000-000000000000'"},
      {"0192aaaa-0000-7000-8000-000000000001",
       "backup generation '0192aaaa-0000-7000-8000-000000000001' cannot be read: backup manifest format 2 is "
       "newer "
       "than this build supports (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text(c.id));
    auto m = backup::engine::require_generation_manifest(f.t, c.id);
    // One string stands for either result, so an unexpected success or failure shows up as a plain
    // mismatch of texts.
    EXPECT_EQ(m ? m->notebook_id : m.error().message(), c.outcome);
  }
  // This comes after the loop because the first case needs the root manifest. The layout also
  // holds generations/legacy/manifest.json, which is still there, so the error shows that an
  // absent id is not looked up in that folder.
  fs::remove(f.root / "manifest.json");
  EXPECT_EQ(backup::engine::require_generation_manifest(f.t, std::nullopt).error().message(),
            "this destination holds no complete backup generation 'legacy'");
}

// An existing but empty folder is a success with empty results at every step, not an error; the
// census of no summaries is zero in both members.
TEST(Generations, AnEmptyDestinationHasNothingAndCountsZero) {
  test::TempDir dir;
  fs::create_directories(dir / "d");
  backup::filesystem::FilesystemTransport t(dir / "d", "empty");
  auto listing = backup::engine::list_generations(t);
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->manifests.empty());
  EXPECT_TRUE(listing->unreadable.empty());
  auto summaries = backup::engine::list_generation_summaries(t);
  ASSERT_TRUE(summaries);
  EXPECT_TRUE(summaries->empty());
  EXPECT_EQ(*backup::engine::live_generation_census(t, *summaries), (GenerationCensus{0, 0}));
}

// A failure of the transport says nothing about the manifest itself, so it must not be recorded as
// an unreadable generation. It ends the listing with the transport's own error, unlike the damaged
// manifests in the other tests.
TEST(Generations, ATransportFailureOnTheThirdOfFiveManifestsFailsTheWholeListing) {
  test::TempDir dir;
  backup::filesystem::FilesystemTransport folder(dir / "d", "five");
  fs::create_directories(dir / "d");
  BackupManifest m;
  m.notebook_id = "nb";
  // One second after the time in the ids, so the check that a manifest is not older than its
  // generation lets all five through.
  m.created_at = after("0190a1b2-c3d4", 1);
  m.snapshot = {"notebook.db", 1, std::string(64, 'a')};
  // The ids differ only in their last digit, 1 to 5.
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(folder.put_object(
        "generations/0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5" + std::to_string(i) + "/manifest.json",
        *BackupManifest::write(m)));

  test::HookedTransport hooked(folder);
  int generation_reads = 0;
  hooked.before_get = [&](std::string_view key) -> std::optional<FileServiceError> {
    // Only keys under generations/ advance the counter, so a read of the root manifest.json cannot
    // shift which generation fails. The test for the prefix has to stay on the left of && for
    // that.
    if (key.starts_with("generations/") && ++generation_reads == 3)
      return fse::DestinationUnavailable{"timeout"};
    return std::nullopt;
  };
  auto listing = backup::engine::list_generations(hooked);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message(), "backup destination is unavailable: timeout");
  EXPECT_EQ(generation_reads, 3);  // nothing read after the failure

  // Without the reset the counter would go on from 3 to 4, would not equal 3 again, and the fault
  // would not fire for the summaries.
  generation_reads = 0;
  EXPECT_EQ(backup::engine::list_generation_summaries(hooked).error().message(),
            "backup destination is unavailable: timeout");

  // The same destination read without the fault lists all five.
  hooked.before_get = nullptr;
  // With the hook cleared the reads pass straight to the folder, which shows that the five
  // manifests were good all along.
  EXPECT_EQ(backup::engine::list_generations(hooked)->manifests.size(), 5u);
}

// Here the transport does deliver the object, but its content fails the check on opening. That
// belongs to one generation, so the listing goes on and reports it beside the good ones.
TEST(Generations, ThroughTheEncryptingViewADamagedManifestIsListedAsUnreadable) {
  test::TempDir dir;
  fs::create_directories(dir / "d");
  backup::EnvelopeTransport sealed(
      std::make_unique<backup::filesystem::FilesystemTransport>(dir / "d", "sealed"),
      envelope::SecretKey::random(), 65536);
  // All three ids carry the same time and sort in the order good, damaged, cut, which the index
  // checks on the listing rely on.
  const std::string good = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a51",
                    damaged = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a52",
                    cut = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a53";
  BackupManifest m;
  m.notebook_id = "nb";
  m.created_at = after("0190a1b2-c3d4", 1);
  m.snapshot = {"snapshots/" + std::string(64, 'a') + ".db", 1, std::string(64, 'a')};
  m.ordinal = 1;
  for (const std::string& id : {good, damaged, cut})
    ASSERT_TRUE(sealed.put_object("generations/" + id + "/manifest.json", *BackupManifest::write(m)));
  // Stored sealed: the plain folder holds no readable manifest text.
  EXPECT_EQ(run("grep -rl notebook_id " + shell_quote((dir / "d").string())).out, "");

  const fs::path damaged_file = dir / "d/generations" / damaged / "manifest.json";
  // The byte is changed directly in the stored file, behind the sealing transport. The result has
  // to be the authentication message and not the one for truncation.
  test::flip_byte(damaged_file, 40);
  const std::string damaged_message = "backup object 'generations/" + damaged +
                                      "/manifest.json' is damaged and failed its authentication check";

  auto listing = backup::engine::list_generations(sealed);
  ASSERT_TRUE(listing) << listing.error().message();
  // The manifest called cut is still whole at this point and counts as readable; it is shortened
  // only after the listing has been checked.
  ASSERT_EQ(listing->manifests.size(), 2u);
  EXPECT_EQ(listing->manifests[0].first, good);
  EXPECT_EQ(listing->manifests[1].first, cut);
  EXPECT_EQ(listing->unreadable, (std::vector<UnreadableGeneration>{{damaged, damaged_message}}));
  // Asking for the damaged generation directly gives the same reason as the listing, with the
  // generation's id put in front.
  EXPECT_EQ(backup::engine::require_generation_manifest(sealed, damaged).error().message(),
            "backup generation '" + damaged + "' cannot be read: " + damaged_message);

  // A manifest cut short below the smallest sealed object is unreadable with its stored length.
  run("truncate -s 20 " + shell_quote((dir / "d/generations" / cut / "manifest.json").string()));
  EXPECT_EQ(backup::engine::require_generation_manifest(sealed, cut).error().message(),
            "backup generation '" + cut + "' cannot be read: backup object 'generations/" + cut +
                "/manifest.json' is truncated (20 bytes, minimum 35)");
}

// A stored manifest names its generation only by its creation time, which a run stamps after
// the time its version-7 id carries: one written more than a day before that time was copied
// there from another generation, and is read as unreadable. Ids of another version carry no
// time and are not judged.
TEST(Generations, AManifestWrittenBeforeItsGenerationBeganIsUnreadable) {
  test::TempDir dir;
  fs::create_directories(dir / "d");
  backup::filesystem::FilesystemTransport folder(dir / "d", "times");
  // The two ids differ only in the version digit that opens the third group, 7 or 4. Their first
  // twelve hex digits are equal, so any difference in outcome comes from the version alone.
  const std::string v7 = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", v4 = "0190a1b2-c3d4-4e5f-8a9b-0c1d2e3f4a5b";
  const std::int64_t day = 86400;
  // The first three rows fix the edge of the tolerance. The id's time is 1720699765, so a manifest
  // from exactly one day earlier, 1720613365, is accepted and one from 1720613364 is refused. The
  // braced id shows that the time is found inside braces as well. The last row uses the same
  // created_at of 100 that the braced row is refused for, and passes because a version-4 id has no
  // time.
  const struct {
    std::string id;
    std::int64_t created_at;
    std::string outcome;  // "nb" or the message
  } rows[] = {
      {v7, after(v7, 0), "nb"},
      {v7, after(v7, -day), "nb"},
      {v7, after(v7, -day - 1),
       "backup generation '" + v7 + "' cannot be read: the manifest was written at " +
           std::to_string(after(v7, -day - 1)) + ", before its generation began at " +
           std::to_string(after(v7, 0)) + " (seconds since 1970): it belongs to another generation"},
      {"{" + v7 + "}", 100,
       "backup generation '{" + v7 +
           "}' cannot be read: the manifest was written at 100, before its generation began at " +
           std::to_string(after(v7, 0)) + " (seconds since 1970): it belongs to another generation"},
      {v4, 100, "nb"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id + " at " + std::to_string(row.created_at));
    BackupManifest m;
    m.notebook_id = "nb";
    m.created_at = row.created_at;
    m.snapshot = {"notebook.db", 1, std::string(64, 'a')};
    // The first three rows share one id, so each put has to replace the manifest of the row before
    // it.
    ASSERT_TRUE(folder.put_object("generations/" + row.id + "/manifest.json", *BackupManifest::write(m)));
    auto read = backup::engine::require_generation_manifest(folder, row.id);
    EXPECT_EQ(read ? read->notebook_id : read.error().message(), row.outcome);
  }
}

}  // namespace
}  // namespace quillstow
