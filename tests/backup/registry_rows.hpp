// Saved destinations written straight into the app data folder's registry, the way saving one
// leaves them, for tests that start from a destination already saved.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup/registry/registry_file.hpp"

namespace quillstow::test {

// Adds a row for `address` under `nickname` to the registry in `app` (a missing file holds no
// rows) and answers the new row's id.
inline std::string add_registry_row(const std::filesystem::path& app, std::string_view nickname,
                                    StoredAddress address) {
  auto read = registry::read(registry::path(app));
  EXPECT_TRUE(read);
  std::vector<RegistryEntry> rows = read ? read->destinations : std::vector<RegistryEntry>{};
  auto id = registry::add_entry(rows, nickname, std::move(address));
  EXPECT_TRUE(id);
  EXPECT_TRUE(registry::write(app, rows));
  return id ? *id : std::string();
}

}  // namespace quillstow::test
