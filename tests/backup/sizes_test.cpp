// Referenced objects and generation sizes by tables: shared blobs, a blob listed with two sizes,
// settings files that differ or agree between generations, keyed names, and a malformed
// snapshot digest failing every operation.
#include <gtest/gtest.h>

#include <algorithm>

#include "backup/format/referenced_objects.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

// Builds small manifests by hand and checks which object keys they refer to and how many bytes
// those objects take, in total and for each generation. Sizes are kept by object key, so whether
// two generations share an object depends on how its key is formed: a settings key includes the
// content digest, a format.json key the generation id. The digests here are repeated characters of
// the full 64 length, which the plain layout needs for snapshot keys.
const std::string kS1(64, '1'), kS2(64, '2'), kX(64, 'a'), kY(64, 'b');

// The snapshot path is the same in each manifest, so in the generation layout the digest alone
// tells two snapshots apart. Fields not set here keep their defaults.
BackupManifest manifest(std::string snapshot_sha, std::uint64_t snapshot_size,
                        std::vector<records::ManifestEntry> entries) {
  BackupManifest m;
  m.snapshot = {"notebook.db", snapshot_size, std::move(snapshot_sha)};
  m.entries = std::move(entries);
  return m;
}

TEST(Sizes, TwoGenerationsSharingABlobAndTheirSettings) {
  const GenerationId g1 = "0190a1b2-c3d4-7e5f-8a9b-000000000001", g2 = "0190a1b2-c3d4-7e5f-8a9b-000000000002";
  const std::string m1 = "generations/" + *g1 + "/manifest.json",
                    m2 = "generations/" + *g2 + "/manifest.json";
  // The blob is listed with 100 bytes first and 120 later: the later manifest wins.
  destination::GenerationManifests list = {
      {g1, manifest(kS1, 1000,
                    {{"format.json", 10, kX},
                     {"blobs/sha256/aa/bb/x.bin", 100, kX},
                     {".settings/settings.json", 7, kX}})},
      {g2, manifest(kS2, 2000,
                    {{"format.json", 11, kY},
                     {"blobs/sha256/aa/bb/x.bin", 120, kX},
                     {".settings/settings.json", 8, kY}})},
  };
  std::set<std::string> keys;
  ASSERT_TRUE(destination::referenced_keys(g1, list[0].second, NamingContext::plain(), keys));
  // Shows the plain naming rules: the blob keeps its path, the settings file gets its digest as a
  // suffix, format.json moves under its generation, the snapshot is named by its digest, and the
  // manifest adds its own key.
  EXPECT_EQ(keys,
            (std::set<std::string>{".settings/settings.json." + kX, "blobs/sha256/aa/bb/x.bin",
                                   "generations/" + *g1 + "/format.json", m1, "snapshots/" + kS1 + ".db"}));

  auto sizes = destination::object_sizes(list);
  ASSERT_TRUE(sizes);
  // Manifests are listed with size 0, since a manifest does not record its own length, so they add
  // nothing to the sums below.
  EXPECT_EQ(*sizes, (std::map<std::string, std::uint64_t>{
                        {".settings/settings.json." + kX, 7},
                        {".settings/settings.json." + kY, 8},
                        {"blobs/sha256/aa/bb/x.bin", 120},
                        {"generations/" + *g1 + "/format.json", 10},
                        {"generations/" + *g2 + "/format.json", 11},
                        {m1, 0},
                        {m2, 0},
                        {"snapshots/" + kS1 + ".db", 1000},
                        {"snapshots/" + kS2 + ".db", 2000},
                    }));
  // The blob counts once in the total and in neither generation's reclaimable size; two
  // different settings files are two objects.
  EXPECT_EQ(destination::referenced_bytes(list), 120u + 1000 + 2000 + 10 + 11 + 7 + 8);
  auto per = destination::generation_sizes(list);
  ASSERT_TRUE(per);
  // Each pair is the full size, then the part no other generation uses. For the first generation
  // that is 1137 and 1017, with the blob at 120 although its own manifest says 100. The two
  // exclusive parts and the blob, 1017 + 2019 + 120, give the total of 3156.
  EXPECT_EQ(*per, (std::map<std::string, destination::GenerationSize>{
                      {*g1, {1000 + 10 + 120 + 7, 1000 + 10 + 7}},
                      {*g2, {2000 + 11 + 120 + 8, 2000 + 11 + 8}},
                  }));

  // Equal settings files are one object shared by both.
  list[1].second.entries[2] = {".settings/settings.json", 7, kX};
  per = destination::generation_sizes(list);
  // The 7 settings bytes stay in the full size but leave the reclaimable one, 1010, because
  // deleting one generation must keep a file the other still uses.
  EXPECT_EQ(per->at(*g1), (destination::GenerationSize{1000 + 10 + 120 + 7, 1000 + 10}));
  EXPECT_EQ(per->at(*g2), (destination::GenerationSize{2000 + 11 + 120 + 7, 2000 + 11}));
  EXPECT_EQ(destination::referenced_bytes(list), 120u + 1000 + 2000 + 10 + 11 + 7);
}

TEST(Sizes, LegacyAndSaturation) {
  // No generation id means the legacy layout. Its snapshot key is the plain path, so the digest
  // "ignored" is accepted though it is no sha256 text.
  destination::GenerationManifests list = {
      {std::nullopt,
       manifest("ignored", UINT64_MAX, {{"blobs/x", UINT64_MAX, kX}, {".settings/settings.json", 3, kX}})},
  };
  auto sizes = destination::object_sizes(list);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->at("notebook.db"), UINT64_MAX);
  EXPECT_EQ(sizes->at(".settings/settings.json"), 3u);  // the legacy layout keeps its paths
  EXPECT_EQ(sizes->at("manifest.json"), 0u);
  // Two maximal sizes plus 3 must stop at the maximum; a wrapping sum would come out as 1.
  EXPECT_EQ(destination::referenced_bytes(list), UINT64_MAX);
  EXPECT_EQ(destination::generation_sizes(list)->at("legacy"),
            (destination::GenerationSize{UINT64_MAX, UINT64_MAX}));
}

TEST(Sizes, KeyedNamesAndTheLegacyLayout) {
  const GenerationId g = "0190a1b2-c3d4-7e5f-8a9b-000000000001";
  const NamingContext keyed = NamingContext::keyed(SecretKey32{9});
  const BackupManifest m = manifest(kS1, 1, {{"blobs/x", 1, kX}, {"format.json", 1, kX}});
  std::set<std::string> keys;
  ASSERT_TRUE(destination::referenced_keys(g, m, keyed, keys));
  // The four are the manifest, format.json, the blob and the snapshot.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys.contains("generations/" + *g + "/manifest.json"));
  EXPECT_TRUE(keys.contains("generations/" + *g + "/format.json"));
  // The listed path "blobs/x" has 7 characters and the key must have 76, so this fails if the path
  // is used unchanged.
  EXPECT_EQ(std::ranges::count_if(
                keys, [](const std::string& k) { return k.starts_with("blobs/") && k.size() == 6 + 6 + 64; }),
            1);
  std::set<std::string> none;
  // Keyed names are refused for the legacy layout with an error of its own type.
  auto legacy = destination::referenced_keys(std::nullopt, m, keyed, none);
  ASSERT_FALSE(legacy);
  EXPECT_TRUE(legacy.error().is<fse::BackupEncryptionLegacyReplica>());
}

TEST(Sizes, AShortSnapshotDigestFailsEveryOperation) {
  const GenerationId g = "0190a1b2-c3d4-7e5f-8a9b-000000000001";
  // The digest is one character short and otherwise valid hex, so its length is the sole reason
  // for the failure.
  const destination::GenerationManifests list = {
      {g, manifest(std::string(63, 'a'), 5, {{"blobs/x", 1, kX}})}};
  const std::string msg =
      "backup generation identifier is invalid: snapshot checksum is not a sha256 hex digest";
  std::set<std::string> keys;
  auto r = destination::referenced_keys(g, list[0].second, NamingContext::plain(), keys);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), msg);
  // The set is filled in place: entries go in before the snapshot key is formed, and the manifest
  // key is not added after the failure. A caller must not use the set when the call fails.
  EXPECT_EQ(keys, std::set<std::string>{"blobs/x"});  // what came before the failure stays
  EXPECT_EQ(destination::object_sizes(list).error().message(), msg);
  EXPECT_EQ(destination::referenced_bytes(list).error().message(), msg);
  EXPECT_EQ(destination::generation_sizes(list).error().message(), msg);
}

}  // namespace
}  // namespace quillstow
