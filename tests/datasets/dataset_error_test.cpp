// The dataset store's error: each variant's fixed message with its values inserted.
#include "datasets/dataset_error.hpp"

#include <gtest/gtest.h>

#include "datasets/dataset_types.hpp"

namespace quillstow {
namespace {

// Each case pairs an error value with the exact name() and message() it must give, so a reworded
// text or two swapped fields fail here. In the variants with two strings the order matters:
// NotTabular and NotEditable take the instance id first and its kind second, NotFound takes the
// noun first and the id second.
TEST(DatasetError, Messages) {
  using E = DatasetError;
  struct Case {
    DatasetError error;
    std::string name;
    std::string message;
  } cases[] = {
      {E::Sqlite{"UNIQUE constraint failed: x.y"}, "Sqlite",
       "localdb sqlite error: UNIQUE constraint failed: x.y"},
      {E::invalid_input("duplicate col_key 'c0'"), "InvalidInput",
       "invalid dataset input: duplicate col_key 'c0'"},
      {E::InstanceNotFound{"i-1"}, "InstanceNotFound", "instance not found: i-1"},
      {E::NotTabular{"i-2", "picture"}, "NotTabular",
       "instance i-2 is kind 'picture', not a tabular (database/spreadsheet) kind"},
      {E::NotEditable{"i-3", "database"}, "NotEditable",
       "instance i-3 is kind 'database', not an editable 'spreadsheet'"},
      {E::NotFound{"row", "r-1"}, "NotFound", "row not found: r-1"},
      {E::AlreadyExists{"i-4"}, "AlreadyExists", "a dataset already exists for instance i-4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(DatasetTypes, TypeHintWordsAndKeys) {
  using localdb::ColumnTypeHint;
  const char* words[] = {"text", "number", "date", "boolean", "unknown"};
  // The cast ties each word to the enumerator's number: 1 must be Number and read "number".
  // Reordering ColumnTypeHint or inserting a value before the end breaks this loop.
  for (int i = 0; i < 5; ++i) {
    auto hint = static_cast<ColumnTypeHint>(i);
    EXPECT_EQ(localdb::type_hint_word(hint), words[i]);
    EXPECT_EQ(localdb::parse_type_hint(words[i]), hint);
  }
  // Parsing is exact, with no case folding, trimming or synonyms. A word outside the list gives
  // nullopt, not Unknown, which has a word of its own.
  for (const char* w : {"Number", "integer", "", "text ", "TEXT"}) {
    EXPECT_EQ(localdb::parse_type_hint(w), std::nullopt) << w;
  }
  for (const char* k : {"c0", "c_10", "C7", "_", "abcXYZ_019"})
    EXPECT_TRUE(localdb::is_valid_col_key(k)) << k;
  // A key needs at least one byte, and only ASCII letters, digits and the underscore pass. The two
  // bytes of é are refused, and so is a line break at the very end.
  for (const char* k : {"", "a-b", "a b", "\xc3\xa9", "a.b", "a\"b", "c0\n"}) {
    EXPECT_FALSE(localdb::is_valid_col_key(k)) << k;
  }
}

}  // namespace
}  // namespace quillstow
