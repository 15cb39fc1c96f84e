// Whose each kind of name at a destination is, against the names the generations reference and
// the names a deleted generation counted as its own: the order of the questions keeps a
// withdrawal record and a reserved record this system's own name, never one a reclaim may take,
// whatever a caller counts as its own.
#include "backup/engine/destination_inventory.hpp"

#include <gtest/gtest.h>

namespace quillstow {
namespace {

using backup::engine::judge;
using backup::engine::LiveKeySet;
using backup::engine::Whose;

const std::string kId = "0190a5a0-0000-7000-8000-000000000001";
const std::string kDigest(64, 'a');

const char* name_of(Whose w) {
  switch (w) {
    case Whose::Referenced:
      return "Referenced";
    case Whose::Unclaimed:
      return "Unclaimed";
    case Whose::OwnName:
      return "OwnName";
    case Whose::Foreign:
      return "Foreign";
  }
  return "?";
}

TEST(DestinationInventory, JudgesEveryKindOfName) {
  const std::string generation = "generations/" + kId + "/";
  const std::string blob = "blobs/sha256/aa/aa/" + kDigest + ".bin";
  const std::string keyed = "blobs/aa/aa/" + kDigest;
  const struct {
    std::string key;
    Whose alone;       // referenced by nothing, nothing counted as the caller's own
    Whose referenced;  // also referenced by a generation
    Whose also_own;    // also counted as the caller's own (a deleted generation's name)
  } rows[] = {
      // The forms a backup writes below its layout folders.
      {generation + "manifest.json", Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {generation + "manifest.draft.json", Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {generation + "format.json", Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {"snapshots/" + kDigest + ".db", Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {blob, Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {keyed, Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {"attachments/json/form-1.json." + kDigest, Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      {".settings/settings.json." + kDigest, Whose::Unclaimed, Whose::Referenced, Whose::Unclaimed},
      // A withdrawal record is never reclaimable, whoever counts it as theirs.
      {generation + "withdrawn.json", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      // The destination's own records.
      {".lease", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      {".quillstow-backup-destination.json", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      {".quillstow-backup-reclaim.json", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      {".quillstow-backup-encryption.json", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      {".quillstow-backup-reserve", Whose::OwnName, Whose::Referenced, Whose::OwnName},
      // The legacy generation's root objects: only a delete of that generation takes them.
      {"manifest.json", Whose::OwnName, Whose::Referenced, Whose::Unclaimed},
      {"notebook.db", Whose::OwnName, Whose::Referenced, Whose::Unclaimed},
      {"format.json", Whose::OwnName, Whose::Referenced, Whose::Unclaimed},
      // Names of no form this system writes.
      {"blobs/notes.txt", Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
      {generation + "notes.txt", Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
      {"generations/not-a-uuid/withdrawn.json", Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
      {"generations/not-a-uuid/manifest.json", Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
      {"snapshots/Thumbs.db", Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
      {"blobs/sha256/aa/aa/" + kDigest, Whose::Foreign, Whose::Referenced, Whose::Unclaimed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    const LiveKeySet none, named({row.key});
    EXPECT_STREQ(name_of(judge(row.key, none)), name_of(row.alone));
    EXPECT_STREQ(name_of(judge(row.key, named)), name_of(row.referenced));
    EXPECT_STREQ(name_of(judge(row.key, none, &named)), name_of(row.also_own));
  }
}

}  // namespace
}  // namespace quillstow
