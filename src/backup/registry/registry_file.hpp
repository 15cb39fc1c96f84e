// The registry file "quillstow/backup-destinations.json": its two-pass reading with row-by-row
// tolerance and its atomic replacement under one process-wide lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backup/registry/registry_entry.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::registry {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kSchemaVersion = 2;

fs::path path(const fs::path& app_data);

// Missing or empty file: no rows. Otherwise BackupRegistryUnreadable (Io, Malformed or
// FutureSchema), or the kept rows with the count of the rows that were not kept.
std::expected<DestinationRegistry, FileServiceError> read(const fs::path& file);

// Replaces the file with the first 64 rows, unless the file there cannot be read: a file this
// program does not understand is never overwritten.
std::expected<void, FileServiceError> write(const fs::path& app_data, const std::vector<RegistryEntry>& rows);

// One element of `destinations`, given as its JSON text: the row, or nothing when it does not
// decode (`v1`: the older object-store form without `kind`).
std::optional<RegistryEntry> decode_row(std::string_view element, bool v1);

// The `schema_version` member of a JSON object text, read alone with every other member
// skipped unread; nothing when the text is not such an object (version absent or repeated,
// not an unsigned 32-bit integer, trailing text). Lets a newer file be told from a damaged one
// whatever shape the rest of it has.
std::optional<std::uint32_t> read_envelope_version(std::string_view text);

}  // namespace quillstow::registry
