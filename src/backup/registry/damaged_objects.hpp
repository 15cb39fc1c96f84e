// The objects a restore found damaged at a destination, kept in this computer's destination
// memory until a backup there has sent them again.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "backup/memory/destination_memory.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::damaged_objects {

namespace fs = std::filesystem;

// Stored names of objects, as the destination keeps them.
using ObjectNames = std::set<std::string, std::less<>>;

// At most this many names per destination: past it the names learned longest ago go first, and
// a name just learned is always kept.
inline constexpr std::size_t kMaxNames = destination_memory::kMaxDamaged;

// The names remembered for `destination_id`. None without an application data folder or an
// id, and none when the memory cannot be read or is of a newer version: a backup then plans as
// it would without it.
ObjectNames remembered(const fs::path& app_data, std::string_view destination_id);

// Adds `names` for `destination_id`, as the newest names remembered. A memory that cannot be
// read, or of a newer version, is left as it is and the failure answers; a damaged one, which
// records nothing usable, is written afresh. Without an application data folder or an id nothing
// can be remembered (`BackupIo`).
std::expected<void, FileServiceError> remember(const fs::path& app_data, std::string_view destination_id,
                                               std::span<const std::string> names);

// Drops `names` for `destination_id` once a backup there sent them again and succeeded. Best
// effort: a name kept by mistake only makes the next backup send its file once more.
void forget(const fs::path& app_data, std::string_view destination_id, std::span<const std::string> names);

}  // namespace quillstow::backup::damaged_objects
