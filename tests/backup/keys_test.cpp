// Object keys: every rule of the key check and its order, the layout's key builders, generation
// ids in their four UUID forms and "legacy", and the ids found in listed manifest keys.
#include <gtest/gtest.h>

#include <string>

#include "backup/format/layout.hpp"
#include "backup/format/object_key.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {
namespace {

using namespace std::string_literals;

// The tests expect keys to hold this text as it stands, and they derive the upper-case and the
// malformed digests from it, so it must stay 64 lower-case hex digits.
const std::string kDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Folds success and refusal into one text so that a table needs a single column for both. An error
// of another type comes back under its own name, so the comparison fails with something readable
// instead of going through a null pointer.
std::string reason_of(const std::expected<std::string, FileServiceError>& r) {
  if (r) return "ok";
  const auto* e = r.error().get_if<fse::DestinationKeyInvalid>();
  return e ? e->reason : std::string(r.error().name());
}

// A key that breaks several rules must be refused for the earliest one, so the rows with two
// faults fix the order of the checks. For example "a//" has both a trailing separator and an empty
// segment, and the trailing separator is what gets reported.
TEST(ValidateKey, EveryRuleInItsOrder) {
  struct Case {
    std::string key;
    const char* reason;  // "ok" when valid
  };
  // The s suffix keeps the NUL inside the key. Built from a plain literal, the string would end at
  // the NUL and "a\0b" would be tested as the valid key "a". The drive rule needs a letter
  // followed by a colon at the very start, so "a:b" is refused while "1:" and ":a" pass.
  const Case cases[] = {
      {"", "key is empty"},
      {"a\0b"s, "key contains a NUL byte"},
      {"a\\b\0"s, "key contains a NUL byte"},  // NUL before backslash, wherever they stand
      {"a\\b", "key contains a backslash"},
      {"\\", "key contains a backslash"},
      {"/a", "key is absolute"},
      {"/a/", "key is absolute"},  // absolute before trailing
      {"a/", "key has a trailing separator"},
      {"a//", "key has a trailing separator"},
      {"C:", "key has a drive prefix"},
      {"c:/x", "key has a drive prefix"},
      {"a:b", "key has a drive prefix"},
      {"1:", "ok"},
      {":a", "ok"},
      {"a", "ok"},
      {"Z", "ok"},
      {"a//b", "key has an empty segment"},
      {"a/./b", "key has a current-directory segment"},
      {".", "key has a current-directory segment"},
      {"a/../b", "key has a parent-directory segment"},
      {"..", "key has a parent-directory segment"},
      {"a/./..//b", "key has a current-directory segment"},  // the first offending segment
      {"a/..//b", "key has a parent-directory segment"},
      {".settings/settings.json", "ok"},
      {".lease", "ok"},
      {"...", "ok"},
      {"a/.../b", "ok"},
      {"blobs/ab/cd/x y.bin", "ok"},
      {"attachments/caf\xC3\xA9/\xE6\x97\xA5.csv", "ok"},
      {"generations/x/manifest.json", "ok"},
  };
  for (const Case& c : cases) {
    // The std::string temporary selects the owning overload and leaves c.key intact for the
    // borrowed call and the failure text.
    EXPECT_EQ(reason_of(destination::validate_key(std::string(c.key))), c.reason) << c.key;
    // The borrowed form hands back an equal copy, or the same refusal.
    const auto borrowed = destination::validate_key(std::string_view(c.key));
    // The two overloads disagree on the empty key, "key is empty" against "key has an empty
    // segment", so that row is left out here and the borrowed answer is checked after the loop.
    if (!c.key.empty()) {
      EXPECT_EQ(reason_of(borrowed), c.reason) << c.key;
    }
    if (borrowed) {
      EXPECT_EQ(*borrowed, c.key);
    }
  }
  // The borrowed form has no rule for the empty text: it is one empty segment.
  EXPECT_EQ(reason_of(destination::validate_key(std::string_view())), "key has an empty segment");
  // The table compares bare reasons; this checks the prefix that the full message puts in front of
  // them.
  EXPECT_EQ(destination::validate_key("a/"s).error().message(),
            "invalid backup object key: key has a trailing separator");
}

// An accepted id is lower-cased and otherwise kept as written, with its braces, urn prefix or
// missing hyphens. Two spellings of one UUID therefore stay different texts and lead to different
// manifest keys.
TEST(ParseGenerationId, TheFourUuidFormsAndLegacy) {
  struct Case {
    std::string text;
    const char* kept;  // nullptr: refused; "legacy": the legacy generation
  };
  // Some refused rows have an acceptable length and fail on something else. The one with a hyphen
  // moved to the end still has 36 characters, so the hyphen positions must be checked, and
  // "uuid:urn:" is as long as the real prefix. "Legacy" shows that the keyword, unlike the hex
  // digits, is case-sensitive.
  const Case cases[] = {
      {"legacy", "legacy"},
      {"Legacy", nullptr},
      {"LEGACY", nullptr},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      {"0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      {"0190A1B2C3D47E5F8A9B0C1D2E3F4A5B", "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b"},
      {"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}", "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}"},
      {"urn:uuid:0190A1B2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
      // The version and variant are not looked at.
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5", nullptr},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bb", nullptr},
      {"0190a1b2c3d4-7e5f-8a9b-0c1d2e3f4a5b-", nullptr},
      {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", nullptr},
      {"{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", nullptr},
      {"uuid:urn:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", nullptr},
      {"0190a1b2c3d47e5f8a9b0c1d2e3f4a5", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto id = destination::parse_generation_id(c.text);
    // A refused row has neither an id to read nor a text to compare, so it has to leave the loop
    // body before the checks below.
    if (!c.kept) {
      ASSERT_FALSE(id) << c.text;
      EXPECT_EQ(id.error().message(), "backup generation identifier is invalid: generation id is not a UUID");
      continue;
    }
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(destination::generation_text(*id), c.kept);
  }
  // A 32-digit id keeps its 32 digits in its manifest key.
  auto id32 = destination::parse_generation_id("0190A1B2C3D47E5F8A9B0C1D2E3F4A5B");
  EXPECT_EQ(destination::manifest_key(*id32), "generations/0190a1b2c3d47e5f8a9b0c1d2e3f4a5b/manifest.json");
}

TEST(LayoutKeys, PlainDestination) {
  const NamingContext plain = NamingContext::plain();
  const GenerationId g = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // A default-constructed id stands for the legacy generation, whose keys get neither a
  // generations/ folder nor a digest.
  const GenerationId legacy;
  EXPECT_EQ(destination::manifest_key(g), "generations/" + *g + "/manifest.json");
  EXPECT_EQ(destination::manifest_key(legacy), "manifest.json");
  EXPECT_EQ(destination::snapshot_key(g, kDigest, plain), "snapshots/" + kDigest + ".db");
  std::string upper = kDigest;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is lower-cased on its way into the key, so one checksum cannot name two objects
  // through its letter case.
  EXPECT_EQ(destination::snapshot_key(g, upper, plain), "snapshots/" + kDigest + ".db");
  // The legacy snapshot has a fixed name, so its checksum is not even validated.
  EXPECT_EQ(destination::snapshot_key(legacy, "not a digest", plain), "notebook.db");
  // These are 63 digits, 65 digits, and 64 characters ending in "g". The last has the right
  // length, so only a check of the digits themselves can refuse it.
  for (const std::string& bad : {kDigest.substr(1), kDigest + "0", kDigest.substr(1) + "g"}) {
    auto r = destination::snapshot_key(g, bad, plain);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(),
              "backup generation identifier is invalid: snapshot checksum is not a sha256 hex digest");
  }

  // This file sits in the generation's own folder and needs no digest, since the id already keeps
  // it apart from the same file of another generation.
  EXPECT_EQ(destination::generation_file_key(g, "format.json", kDigest, plain),
            "generations/" + *g + "/format.json");
  EXPECT_EQ(destination::generation_file_key(legacy, "format.json", kDigest, plain), "format.json");
  // Blobs are named by content already; attachments and settings carry their digest.
  EXPECT_EQ(destination::generation_file_key(g, "blobs/sha256/ab/cd/x.bin", kDigest, plain),
            "blobs/sha256/ab/cd/x.bin");
  // The upper-case digest goes in and the lower-case one comes out. With the digest as a suffix,
  // two versions of the same path get different keys.
  EXPECT_EQ(destination::generation_file_key(g, "attachments/csv/form-answers-1.csv", upper, plain),
            "attachments/csv/form-answers-1.csv." + kDigest);
  EXPECT_EQ(destination::generation_file_key(g, ".settings/settings.json", kDigest, plain),
            ".settings/settings.json." + kDigest);
  // The legacy layout keeps its paths.
  EXPECT_EQ(destination::generation_file_key(legacy, ".settings/settings.json", kDigest, plain),
            ".settings/settings.json");
  // A malformed digest gives the same error type here as it does in snapshot_key.
  auto bad = destination::generation_file_key(g, ".settings/settings.json", "xyz", plain);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<fse::BackupGenerationIdInvalid>());
  // A path that breaks the key rules is refused by the check.
  EXPECT_EQ(reason_of(destination::generation_file_key(g, "blobs/../x", kDigest, plain)),
            "key has a parent-directory segment");
}

// The digest and paths are ones a plain destination accepts, so the refusal comes from combining
// the legacy layout with keyed names. It covers blobs as well.
TEST(LayoutKeys, LegacyLayoutOnAKeyedDestinationIsRefused) {
  const NamingContext keyed = NamingContext::keyed(SecretKey32{1, 2, 3});
  const GenerationId legacy;
  const std::string msg =
      "this destination is encrypted and also holds a pre-generation backup whose object names are "
      "unencrypted; "
      "refusing rather than risk removing it";
  EXPECT_EQ(destination::snapshot_key(legacy, kDigest, keyed).error().message(), msg);
  EXPECT_EQ(destination::generation_file_key(legacy, "format.json", kDigest, keyed).error().message(), msg);
  EXPECT_EQ(destination::generation_file_key(legacy, "blobs/x", kDigest, keyed).error().message(), msg);
  // The manifest key never passes through the naming.
  EXPECT_EQ(destination::manifest_key(legacy), "manifest.json");
}

TEST(GenerationIdFromManifestKey, OnlyTheGenerationLayout) {
  struct Case {
    const char* key;
    // No value means the key does not belong to the layout, which differs from an empty id:
    // "generations//manifest.json" matches and yields "". The text found is not checked to be a
    // UUID, as "abc" shows.
    std::optional<std::string> id;
  };
  // "generations/manifest.json" starts with "generations/" and ends with "/manifest.json", but
  // both would have to share one slash. It has 25 characters where the two parts need 26, so
  // matching them separately without a length check would accept it.
  const Case cases[] = {
      {"generations/abc/manifest.json", "abc"},
      {"generations//manifest.json", ""},
      {"generations/abc/x/manifest.json", std::nullopt},
      {"generations/abc/manifest.json.bak", std::nullopt},
      {"generations/abc/", std::nullopt},
      {"generations/abc", std::nullopt},
      {"generations/manifest.json", std::nullopt},
      {"generations/abc/format.json", std::nullopt},
      {"manifest.json", std::nullopt},
      {"x/generations/abc/manifest.json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(destination::generation_id_from_manifest_key(c.key), c.id) << c.key;
  // A withdrawal record is named the same way, and a manifest is not one.
  const Case withdrawals[] = {
      {"generations/abc/withdrawn.json", "abc"},           {"generations/abc/manifest.json", std::nullopt},
      {"generations/abc/x/withdrawn.json", std::nullopt},  {"generations/withdrawn.json", std::nullopt},
      {"generations/abc/notwithdrawn.json", std::nullopt},
  };
  // "notwithdrawn.json" ends in the right file name but has no slash before it, so the separator
  // has to be part of the match.
  for (const Case& c : withdrawals)
    EXPECT_EQ(destination::generation_id_from_withdrawal_key(c.key), c.id) << c.key;
}

}  // namespace
}  // namespace quillstow
