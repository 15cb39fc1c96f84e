// The notebook database's schema history: the ordered list of migration steps (each taking the
// database one `user_version` up) and the runner that brings a database to the latest version.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::migrations {

// The schema version this build writes; a database at it needs no migration.
inline constexpr std::uint32_t latest_version = 18;

using PostHook = sqlite::Result<void> (*)(const sqlite::Database& db);

// One step: entry N (from 1) takes a database from version N-1 to N.
struct Migration {
  std::string up;                   // one or more statements, run as one batch
  PostHook up_post_hook = nullptr;  // run on the open transaction after `up`
  std::string down;                 // undoes the step; kept for reference, never run by the program
  bool foreign_key_check = false;   // after `up`, any foreign-key violation fails the step
};

// The steps in order, built once per process on first use.
const std::vector<Migration>& build_migrations();

// Brings the connection's database to `latest_version` in one transaction and returns
// (from_version, to_version). Refuses a read-only connection with `ReadOnlyBundle`; a failing
// step rolls everything back and gives `MigrationFailed`.
std::expected<std::pair<std::uint32_t, std::uint32_t>, FileServiceError> migrate_to_latest(
    const NotebookConnection& conn);

// The runner's core on a locked connection: applies the steps after the current version up
// to `target` (at most `latest_version`) in one deferred transaction and sets `user_version`.
// `migrate_to_latest` calls it with `latest_version`; tests use it to build older schemas.
std::expected<void, FileServiceError> apply_pending(const sqlite::Database& db, std::uint32_t target);

// Step 14's post-hook: reports what the retirement of the legacy `canvases` table removed
// (counted by the step into temp.v14_legacy_census) and drops the census.
sqlite::Result<void> v14_post_hook(const sqlite::Database& db);

}  // namespace quillstow::migrations
