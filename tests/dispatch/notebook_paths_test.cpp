/*
 * These tests pin down how text from outside becomes a path: the check of an absolute path, the
 * resolving of a bundle root, the check of a notebook name, and the joining of the last two into a
 * new notebook path. The two rule tests are tables of input and expected word, and several rows
 * break more than one rule, so they also fix which check comes first. Tests that need links or
 * existing folders build them in their own temporary directory.
 */
#include "dispatch/notebook_paths.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "test_support.hpp"

namespace quillstow::notebook_state {
namespace {

// The word of a refused path, or "" for an accepted one.
std::string word(std::string_view path) {
  auto r = validate_absolute_path(path);
  // An accepted path must come back byte for byte, so doubled or trailing slashes are not tidied
  // at this stage.
  if (r) {
    EXPECT_EQ(*r, path);
    return "";
  }
  return std::string(path_check_word(r.error()));
}

TEST(PathRule, CasesInOrder) {
  // One slash plus 4095 letters is 4096 bytes, the longest path accepted; the row that adds one
  // more byte is refused.
  const std::string at_limit = "/" + std::string(4095, 'a');
  struct Row {
    std::string path;
    std::string word;
  };
  // The explicit length 4 keeps the NUL byte inside the string, and the split literals stop the
  // hex escape from swallowing the following b. A backslash separates segments but is no root, so
  // "/a\.\b" has a dot segment while "\x" is relative. The 4097 dots are relative as well, which
  // shows that length is tested before the root.
  const Row rows[] = {
      {"", "empty_path"},
      {at_limit, ""},
      {at_limit + "b", "length_exceeded"},
      {std::string("/a\0b", 4), "control_char"},
      {"/a\x7f"
       "b",
       "control_char"},
      {"/a\xc2\x9f", "control_char"},                          // U+009F
      {"/a\xc2\x85", "control_char"},                          // U+0085
      {"/a\xc2\xa0", ""},                                      // U+00A0 is no control character
      {"/caf\xc3\xa9/\xc4\x80/\xe6\x97\xa5\xe8\xa8\x98", ""},  // é, Ā (whose second byte is 0x80), 日記
      {"/a/\x9f", ""},                                         // a lone byte is no character at all
      {"relative/x", "relative_path"},
      {"\\x", "relative_path"},
      {"/a/./b", "dot_segment"},
      {"/a\\.\\b", "dot_segment"},
      {"/a\\..", "dot_dot_segment"},
      {"/a/..\\b", "dot_dot_segment"},
      {"/a/../b/.", "dot_dot_segment"},  // the first one found counts
      {"/a/./b/..", "dot_segment"},
      {"//a///b//", ""},
      {"/a/b/", ""},
      {"/a/...", ""},
      {"/a/.hidden", ""},
      {"\x01relative", "control_char"},  // control characters come before the root test
      {std::string(4097, '.'), "length_exceeded"},
  };
  for (const Row& row : rows) EXPECT_EQ(word(row.path), row.word) << row.path;
}

TEST(PathRule, CanonicalRootResolvesLinksAndNeedsAnExistingPath) {
  test::TempDir dir;
  test::fs::create_directories(dir / "real" / "inner");
  test::fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(canonical_bundle_root((dir / "link" / "inner").string()),
            test::fs::canonical(dir / "real" / "inner"));
  // Resolving needs the path to exist, but the plain path rule runs too, so "rel" is refused as
  // relative and not as unresolvable.
  EXPECT_EQ(canonical_bundle_root((dir / "missing").string()).error(), PathCheck::CanonicalizeFailed);
  EXPECT_EQ(canonical_bundle_root("rel").error(), PathCheck::RelativePath);
}

TEST(NameRule, CasesInOrder) {
  std::string chars120;
  for (int i = 0; i < 120; ++i) chars120 += "\xc3\xa9";  // 240 bytes, 120 characters
  struct Row {
    std::string name;
    std::string result;  // the trimmed name, or "!" and the word
  };
  // Trimming covers Unicode spaces such as U+3000 and U+00A0 and comes before the other tests: "
  // .x" is refused for its dot, and a name of spaces alone counts as empty. The 240-byte name
  // passes, so the limit of 120 counts characters, not bytes.
  const Row rows[] = {
      {"Trip", "Trip"},
      {" \t\xe3\x80\x80Trip Log\xc2\xa0\n", "Trip Log"},
      {"", "!empty_name"},
      {" \xe2\x80\x83 ", "!empty_name"},
      {chars120, chars120},
      {chars120 + "e", "!too_long"},
      {"a/b", "!separator"},
      {"a\\b", "!separator"},
      {"/", "!separator"},
      {"a\x01"
       "b",
       "!control_char"},
      {"a\xc2\x90", "!control_char"},
      {".hidden", "!leading_dot"},
      {"  .x", "!leading_dot"},
      {"..", "!leading_dot"},
      {"a.b.", "a.b."},
  };
  for (const Row& row : rows) {
    auto r = validate_notebook_name(row.name);
    // The "!" lets one column hold both outcomes without confusing a refusal word with a name.
    EXPECT_EQ(r ? *r : "!" + std::string(r.error()), row.result) << row.name;
  }
}

TEST(NewNotebookPath, JoinsTheTrimmedNameInsideTheCanonicalContainer) {
  test::TempDir dir;
  test::fs::create_directories(dir / "real");
  test::fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string canonical = test::fs::canonical(dir / "real").string();

  EXPECT_EQ(resolve_new_notebook_path((dir / "link").string(), "  Trip Log "),
            canonical + "/Trip Log.quillstow");
  // Trailing slashes on the container vanish in the canonical form, so the joined path has a
  // single separator.
  EXPECT_EQ(resolve_new_notebook_path((dir / "link").string() + "//", "x"), canonical + "/x.quillstow");
  EXPECT_EQ(resolve_new_notebook_path((dir / "link").string(), ".x").error(),
            "notebook_name rejected: leading_dot");
  EXPECT_EQ(resolve_new_notebook_path((dir / "link").string(), "a/b").error(),
            "notebook_name rejected: separator");
  EXPECT_EQ(resolve_new_notebook_path("relative", "x").error(), "container_root rejected: relative_path");
  EXPECT_EQ(resolve_new_notebook_path((dir / "none").string(), "x").error(),
            "container_root rejected: canonicalize_failed");
}

TEST(NewNotebookPath, AComposedPathOverTheLimitIsRefused) {
  // A container deep enough that its canonical path plus a 120-character name passes 4096 bytes.
  test::TempDir dir;
  // Each step adds 201 bytes until the path has at least 3996. A slash, the 120-byte name and the
  // ten bytes of ".quillstow" then give at least 4127, so the joined path breaks the limit
  // although the container and the name are each accepted.
  test::fs::path deep = dir.path();
  while (deep.native().size() < 4096 - 100) deep /= std::string(200, 'd');
  ASSERT_TRUE(test::fs::create_directories(deep));
  EXPECT_EQ(resolve_new_notebook_path(deep.string(), std::string(120, 'n')).error(),
            "composed path rejected: length_exceeded");
}

TEST(SamePath, ComparesComponents) {
  // Doubled and trailing slashes do not count, but the root, whole component names and letter case
  // do: "/a/b" is not a prefix match for "/a/bc".
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_FALSE(same_path("/A/b", "/a/b"));
}

}  // namespace
}  // namespace quillstow::notebook_state
