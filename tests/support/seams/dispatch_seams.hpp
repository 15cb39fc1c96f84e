// What tests may change in the dispatch module that the program never changes: the open notebook's
// database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "dispatch/active_notebook.hpp"
#include "notebook/bundle.hpp"

namespace quillstow::test {

// The store always hands back a database, so the unavailable state can only be reached this way:
// the open notebook in `slot` is closed and its bundle opened again, held without its database.
inline void drop_database(std::optional<ActiveNotebook>& slot) {
  ASSERT_TRUE(slot);
  const std::filesystem::path root = slot->bundle_root();
  slot.reset();  // lets the bundle lock go before it is taken again
  auto reopened = bundle::open(root);
  ASSERT_TRUE(reopened) << reopened.error().message();
  slot.emplace(std::move(*reopened), ActiveNotebook::without_database);
}

}  // namespace quillstow::test
