// The full integrity check of a database file in parts that run side by side. SQLite runs its
// integrity check on one thread, and it is most of the time a copy's checking takes: here the
// parts run at once, each on a read-only connection of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "notebook/health.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::health {

// Below this size the parts cost more to start than they save, and the file is checked whole.
inline constexpr std::int64_t kIntegrityPartsFromBytes = std::int64_t{8} << 20;

// Opens one more read-only connection to the file being checked.
using PartOpener = std::function<sqlite::Result<sqlite::Database>()>;

// What `check_integrity(db, true, findings)` finds, with the same texts, for a file no one
// writes while it runs: SQLite's quick check of the whole file (every page, its structure, the
// free list, pages used twice or never, NOT NULL and CHECK constraints) beside the full check of
// each table that has indexes (index entries against the rows, UNIQUE), which together are the
// whole file's full check. When several parts find problems, the quick check's first problem is
// reported, else the first table's in schema order. `db` lists the tables; every part runs on a
// connection from `open_part`.
void check_integrity_in_parts(const sqlite::Database& db, const PartOpener& open_part,
                              HealthFindings& findings);

}  // namespace quillstow::health
