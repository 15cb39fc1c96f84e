// How stale the open notebook's backup is: the newest generation of this notebook at its
// destination, the oldest change after that time, and the report the front end shows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "backup/format/referenced_objects.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

enum class StalenessState : std::uint8_t {
  NoDestination = 0,
  NeverBackedUp = 1,
  UpToDate = 2,
  Stale = 3,
  ClockUnusable = 4,
  Locked = 5,  // set by callers that cannot reach the destination; never evaluated here
};

// "no_destination", "never_backed_up", "up_to_date", "stale", "clock_unusable", "locked".
std::string_view staleness_word(StalenessState state);
// "NoDestination", "NeverBackedUp", … as audit events write the state.
std::string_view staleness_display_name(StalenessState state);

struct StalenessReport {
  static constexpr std::uint32_t kThresholdDays = 7;

  StalenessState state = StalenessState::NoDestination;
  std::optional<std::int64_t> last_backup_at;
  std::optional<std::uint32_t> oldest_unbacked_change_days;
  std::uint32_t threshold_days = kThresholdDays;
  bool from_cache = false;
  bool signal = false;
  friend bool operator==(const StalenessReport&, const StalenessReport&) = default;
};

namespace staleness {

// The largest created_at among the manifests of `notebook_id` (bytewise), or nothing.
std::optional<std::int64_t> newest_entry(const destination::GenerationManifests& list,
                                         std::string_view notebook_id);

// The smallest updated_at after `since` (every value when none) over the notebook's tables
// that have that column, search tables left out. For a caller that holds the connection lock.
std::expected<std::optional<std::int64_t>, FileServiceError> oldest_change_since(
    const sqlite::Database& db, std::optional<std::int64_t> since);

// The report for the facts given; `last_backup_at` is the last backup's time when known. For a
// caller that holds the connection lock (the database is read only when needed).
std::expected<StalenessReport, FileServiceError> evaluate(const sqlite::Database& db, bool configured,
                                                          std::optional<std::int64_t> last_backup_at,
                                                          bool from_cache, std::int64_t now);

}  // namespace staleness
}  // namespace quillstow
