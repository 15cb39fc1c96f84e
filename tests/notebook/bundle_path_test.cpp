// New-bundle path check, base names, and the semantic versions of `format_version`.
#include "notebook/bundle_path.hpp"

#include <gtest/gtest.h>

#include "audit/capture.hpp"
#include "notebook/bundle_version.hpp"

namespace quillstow {
namespace {

// One row of the path table: the path to check and the reason word expected both in the error
// message and in the audit event.
struct NameCase {
  std::string path;
  std::string reason;  // empty: accepted
};

// The last normal component decides. A trailing "/" or "/./" is skipped, but a path ending in ".."
// has no name and fails as "extension". The extension is compared without regard to case, and
// ".quillstow" with nothing before it is accepted.
TEST(BundlePath, ValidateNotebookName) {
  const NameCase cases[] = {
      {"", "empty"},
      {"/home/a/Notes\t.quillstow", "control_char"},
      {"/home/a/No\x7Ftes.quillstow", "control_char"},
      {"/home/a/No\xC2\x85tes.quillstow", "control_char"},  // U+0085, a C1 control
      {"/home/a/N\xC2\xA0.quillstow", ""},                  // U+00A0 is not one
      {"/home/a/Notes", "extension"},
      {"/home/a/Notes.quillstow/..", "extension"},
      {"/", "extension"},
      {".", "extension"},
      {"/home/a/Notes.quillstow.bak", "extension"},
      {"/home/a/N\xFF.quillstow", "extension"},  // not UTF-8
      {"/home/\xFF/N.quillstow", ""},            // only the last name must be UTF-8
      {"/home/a/Notes.QUILLSTOW", ""},
      {"/home/a/Notes.quillstow/", ""},
      {"/home/a/Notes.quillstow/./", ""},
      {"/home/a/.quillstow", ""},
      {"Notes.quillstow", ""},
  };
  for (const NameCase& c : cases) {
    // A new subscriber for each row, so that the event counts below belong to one path only.
    audit::CapturingSubscriber cap;
    auto r = bundle::validate_notebook_name(c.path);
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << c.path;
      // An accepted path is silent; only a rejection is audited, and then exactly once.
      EXPECT_EQ(cap.size(), 0u);
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), "notebook bundle path rejected: " + c.reason) << c.path;
    const auto events = cap.events_for("quillstow_svc_file::bundle");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].field("event"), "notebook_path_rejected");
    EXPECT_EQ(events[0].field("reason"), c.reason);
  }
}

// Reading a name is more lenient than validating one. A byte that is not UTF-8 is replaced by
// U+FFFD, the bytes EF BF BD, and a path without a normal last component gives an empty name.
TEST(BundlePath, BasenameReadsTheLastNormalComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/Notes.quillstow", "Notes.quillstow"},
      {"/a/b/Notes.quillstow//", "Notes.quillstow"},
      {"/a/b/Notes.quillstow/.", "Notes.quillstow"},
      {"/a/b/..", ""},
      {"/", ""},
      {"", ""},
      {"/a/N\xFF", "N\xEF\xBF\xBD"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(bundle::basename(path), name) << path;
}

TEST(BundleVersion, AcceptsExactlySemanticVersions) {
  using bundle::parse_semantic_version;
  // The build part may keep leading zeros, as in "007", whereas a numeric pre-release part may
  // not: "0.1.0-01" is in the refused list below.
  const auto v = parse_semantic_version("0.18.0-rc.1+build.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 18u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.007");
  // The largest value that fits in 64 bits. One more, 18446744073709551616, has to be refused and
  // not wrap round to 0.
  EXPECT_EQ(parse_semantic_version("18446744073709551615.0.0")->major, UINT64_MAX);

  for (const char* ok :
       {"0.0.0", "1.2.3", "0.999.12345", "1.0.0-alpha-1", "1.0.0-0.3.7", "1.0.0+001", "1.0.0-x-y.z"})
    EXPECT_TRUE(parse_semantic_version(ok)) << ok;
  // Nothing is trimmed or repaired: a blank at either end, a "v", a sign or an empty part after
  // "-" or "+" is enough to refuse the whole text.
  for (const char* bad : {"",
                          "0.18",
                          "0.18.0.0",
                          "00.1.0",
                          "0.01.0",
                          "0.1.00",
                          "v0.1.0",
                          " 0.1.0",
                          "0.1.0 ",
                          "0.1.0-",
                          "0.1.0+",
                          "0.1.0-01",
                          "0.1.0-a..b",
                          "0.1.0-a_b",
                          "0.1.0+a+b",
                          "0.-1.0",
                          "18446744073709551616.0.0",
                          "0.1.x",
                          "+0.1.0",
                          "0.1.0-\xC3\xA9"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

}  // namespace
}  // namespace quillstow
