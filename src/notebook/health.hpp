// The notebook health check: integrity, foreign keys, schema version, tables and blob references
// of an open notebook, each problem described as a `HealthFinding`; the checks only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

enum class Severity { Critical, Warning };

// One problem: which check found it (`integrity`, `foreign_key`, `schema_version`,
// `table_presence`, `blob_refcount`, `blob_dangling_ref`, `blob_missing_file`,
// `blob_orphan_file`), how bad it is, and the message with counts and examples.
struct HealthFinding {
  std::string check;
  Severity severity;
  std::string detail;
  friend bool operator==(const HealthFinding&, const HealthFinding&) = default;
};

using HealthFindings = std::vector<HealthFinding>;

namespace health {

// (table, column) of a column with a foreign key into `blobs`.
using BlobReferrer = std::pair<std::string, std::string>;

// Every check runs on a connection whose lock the caller holds, appends what it finds and never
// fails: a check that cannot run becomes a critical finding of its own.

// Whether a check's first answer is SQLite's "ok" (ASCII case ignored).
bool answered_ok(std::string_view text);

// "PRAGMA integrity_check" when `full`, else "PRAGMA quick_check(1)"; only the first row counts.
void check_integrity(const sqlite::Database& db, bool full, HealthFindings& findings);
void check_foreign_keys(const sqlite::Database& db, HealthFindings& findings);
void check_schema_version(const sqlite::Database& db, std::uint32_t expected, HealthFindings& findings);
void check_table_presence(const sqlite::Database& db, HealthFindings& findings);
// Stored blob counts against the references, and blob rows against the files under
// `blobs_dir`/sha256/<dir>/<dir>/<hash>.bin.
void check_blob_references(const sqlite::Database& db, const std::filesystem::path& blobs_dir,
                           HealthFindings& findings);

// The referrer columns, sorted by table then column. Only tables whose names are plain
// identifiers (ASCII letters, digits, '_') are looked at.
std::expected<std::vector<BlobReferrer>, sqlite::Error> discover_blob_referrers(const sqlite::Database& db);

// Hash text -> number of rows that refer to it, summed over every referrer, in byte order of the
// hash. Shared with the repair.
using ReferenceCounts = std::map<std::string, std::int64_t>;
std::expected<ReferenceCounts, sqlite::Error> count_blob_references(const sqlite::Database& db,
                                                                    std::span<const BlobReferrer> referrers);

// The first five texts, each cut to eight characters, joined by ", ", then " and N more" when
// there are more than five; "" for an empty list.
std::string format_sample(std::span<const std::string> texts);

// Whether a file name counts as a blob file: extension exactly "bin" after the last dot (a name
// whose only dot leads has none) and a stem that is valid UTF-8. Gives the stem.
std::optional<std::string_view> blob_file_stem(std::string_view file_name);

// The full integrity check, foreign keys, schema version and tables under one hold of the lock,
// then the blob references under a second; a lock that cannot be taken skips its part.
HealthFindings run_checks(const NotebookConnection& conn, const std::filesystem::path& blobs_dir,
                          std::uint32_t expected_version);

// Whether any finding is critical.
bool any_critical(std::span<const HealthFinding> findings);

}  // namespace health
}  // namespace quillstow
