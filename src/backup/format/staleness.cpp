/*
 * Decides how far a notebook's backup lags by comparing the last backup time with the updated_at
 * values in its SQLite tables. evaluate first settles the cases that need no query, then asks
 * oldest_change_since for the earliest later change. That search lists the tables, keeps those
 * has_updated_at accepts and takes the smallest of their minima. whole_days turns the result into
 * the day count behind the state and the signal. Times are in seconds.
 */
#include "backup/format/staleness.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quillstow {

std::string_view staleness_word(StalenessState state) {
  switch (state) {
    case StalenessState::NoDestination:
      return "no_destination";
    case StalenessState::NeverBackedUp:
      return "never_backed_up";
    case StalenessState::UpToDate:
      return "up_to_date";
    case StalenessState::Stale:
      return "stale";
    case StalenessState::ClockUnusable:
      return "clock_unusable";
    case StalenessState::Locked:
      return "locked";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; without it
  // the function would run off its end.
  return "locked";
}

std::string_view staleness_display_name(StalenessState state) {
  switch (state) {
    case StalenessState::NoDestination:
      return "NoDestination";
    case StalenessState::NeverBackedUp:
      return "NeverBackedUp";
    case StalenessState::UpToDate:
      return "UpToDate";
    case StalenessState::Stale:
      return "Stale";
    case StalenessState::ClockUnusable:
      return "ClockUnusable";
    case StalenessState::Locked:
      return "Locked";
  }
  return "Locked";
}

namespace staleness {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

FileServiceError failure(std::string prefix, const sqlite::Error& e) {
  return fse::Sqlite{std::move(prefix) + e.message};
}

// Whether the table has a column named exactly updated_at; a failure while stepping through
// its columns leaves it out.
std::expected<bool, FileServiceError> has_updated_at(const sqlite::Database& db, const std::string& table) {
  auto stmt = db.prepare("PRAGMA table_info(" + sqlite::quote_identifier(table) + ")");
  if (!stmt) return std::unexpected(failure("staleness: table_info: ", stmt.error()));
  // `first` separates two failures: on the first step it is returned as an error, on a later one
  // the answer is false.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      if (first) return std::unexpected(failure("staleness: columns: ", row.error()));
      return false;
    }
    if (!*row) return false;
    if (stmt->column<std::string>(1) == "updated_at") return true;
  }
}

std::uint32_t whole_days(std::int64_t now, std::int64_t oldest) {
  // A change stamped later than `now` counts as 0 days instead of a negative number.
  if (now < oldest) return 0;
  std::int64_t elapsed;
  // The difference can overflow only upwards here, for example with `now` 0 and `oldest` at the
  // int64 minimum, so it is capped at the maximum.
  if (__builtin_sub_overflow(now, oldest, &elapsed)) elapsed = std::numeric_limits<std::int64_t>::max();
  // Division drops the part day: 604,799 seconds give 6 days, 604,800 give 7.
  const std::int64_t days = elapsed / kSecondsPerDay;
  return days > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(days);
}

}  // namespace

std::optional<std::int64_t> newest_entry(const destination::GenerationManifests& list,
                                         std::string_view notebook_id) {
  std::optional<std::int64_t> newest;
  for (const auto& [id, manifest] : list)
    if (manifest.notebook_id == notebook_id && (!newest || manifest.created_at > *newest))
      newest = manifest.created_at;
  return newest;
}

std::expected<std::optional<std::int64_t>, FileServiceError> oldest_change_since(
    const sqlite::Database& db, std::optional<std::int64_t> since) {
  auto list = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!list) return std::unexpected(failure("staleness: list tables: ", list.error()));
  std::vector<std::string> names;
  for (bool first = true;; first = false) {
    auto row = list->step();
    // Unlike in has_updated_at, a failure on a later step is an error too; `first` only picks the
    // wording.
    if (!row)
      return std::unexpected(
          failure(first ? "staleness: read tables: " : "staleness: table name: ", row.error()));
    if (!*row) break;
    names.push_back(list->column<std::string>(0));
  }
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // The test is on the prefix, so a name such as search_index_data is skipped as well as
    // search_index itself.
    if (name.starts_with("search_index")) continue;
    auto has = has_updated_at(db, name);
    if (!has) return std::unexpected(has.error());
    if (*has) kept.push_back(name);
  }
  // The minimum does not depend on the order, but sorting fixes which table's failure is reported
  // first.
  std::ranges::sort(kept);
  std::optional<std::int64_t> oldest;
  const std::int64_t bound = since.value_or(std::numeric_limits<std::int64_t>::min());
  for (const std::string& table : kept) {
    const std::string prefix = "staleness: min(" + table + "): ";
    // MIN over no matching rows still gives one row, holding NULL, hence the inner optional. The
    // comparison is strict: a change in the same second as the backup is not later than it.
    auto value = db.query_value<std::optional<std::int64_t>>(
        "SELECT MIN(updated_at) FROM " + sqlite::quote_identifier(table) + " WHERE updated_at > ?1", bound);
    if (!value) return std::unexpected(failure(prefix, value.error()));
    if (*value && (!oldest || **value < *oldest)) oldest = **value;
  }
  return oldest;
}

std::expected<StalenessReport, FileServiceError> evaluate(const sqlite::Database& db, bool configured,
                                                          std::optional<std::int64_t> last_backup_at,
                                                          bool from_cache, std::int64_t now) {
  StalenessReport report;
  report.from_cache = from_cache;
  if (!configured) return report;
  // With the clock behind the last backup no day count would mean anything, so the signal is
  // raised with the count left empty.
  if (last_backup_at && now < *last_backup_at) {
    report.state = StalenessState::ClockUnusable;
    report.last_backup_at = last_backup_at;
    report.signal = true;
    return report;
  }
  auto oldest = oldest_change_since(db, last_backup_at);
  if (!oldest) return std::unexpected(oldest.error());
  std::optional<std::uint32_t> days;
  if (*oldest) days = whole_days(now, **oldest);
  report.last_backup_at = last_backup_at;
  // `days` is tested for presence, not value: a change made an hour ago gives 0 days and is still
  // Stale. With no backup the state stays NeverBackedUp, and the days run from the oldest change
  // of all.
  if (!last_backup_at) {
    report.state = StalenessState::NeverBackedUp;
  } else if (days) {
    report.state = StalenessState::Stale;
  } else {
    report.state = StalenessState::UpToDate;
  }
  report.oldest_unbacked_change_days = days;
  // With a last backup at 100,000, a change at 200,000 and `now` at 1,000,000, the 800,000 seconds
  // make 9 days, so the signal is set.
  report.signal = days && *days >= StalenessReport::kThresholdDays;
  return report;
}

}  // namespace staleness
}  // namespace quillstow
