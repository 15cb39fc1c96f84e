// The checks a database copy fetched from a destination must pass before it is taken for a
// notebook (verify's download, a restore's placed database), spread over several connections.
// The integrity check is most of a copy's checking time and SQLite runs it on one thread: here
// its parts run side by side, each on a read-only connection of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// The same checks, in the same order of report, as the replica check of the snapshot format:
// the integrity check, the foreign keys, the schema version `expected_version` and the presence
// of tables; the first problem found fails with `BackupGateFailed` at "snapshot" and the same
// texts. The integrity check is SQLite's quick check of the whole file (every page, its
// structure, the free list, pages used twice or never, NOT NULL and CHECK constraints) beside
// the full check of each table that has indexes (index entries against the rows, UNIQUE), which
// together are the whole file's full check; when several parts find problems, the quick
// check's first problem is reported, else the first table's in schema order.
std::expected<void, FileServiceError> check_replica(const std::filesystem::path& path,
                                                    std::uint32_t expected_version);

}  // namespace quillstow::backup::engine
