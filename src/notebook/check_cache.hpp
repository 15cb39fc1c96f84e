// The page cache of a connection while a check reads the whole file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "notebook/sqlite.hpp"

namespace quillstow::sqlite {

// A check reads every page of the file once. Through the notebook connection's large page cache
// (kept for searches) it would leave up to 16 MiB of pages no one reads again: the check runs with
// SQLite's default cache, and the pages it read are given back after it.
class CheckCache {
 public:
  explicit CheckCache(const sqlite::Database& db) : db_(db) {
    auto kept = db_.query_value<std::int64_t>("PRAGMA cache_size");
    if (kept && *kept != kCheckCache) {
      kept_ = *kept;
      (void)db_.exec("PRAGMA cache_size = " + std::to_string(kCheckCache));
    }
  }
  ~CheckCache() {
    if (kept_) (void)db_.exec("PRAGMA cache_size = " + std::to_string(*kept_));
    sqlite3_db_release_memory(db_.handle());
  }
  CheckCache(const CheckCache&) = delete;
  CheckCache& operator=(const CheckCache&) = delete;

 private:
  static constexpr std::int64_t kCheckCache = -2000;  // KiB: SQLite's own default
  const sqlite::Database& db_;
  std::optional<std::int64_t> kept_;
};

}  // namespace quillstow::sqlite
