// The durable write of one object file at a folder destination: a temporary file beside the
// target, synced, renamed over it, so a reader sees the old object or the whole new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "backup/format/byte_stream.hpp"
#include "notebook/file_service_error.hpp"

namespace quillstow::backup::filesystem {

// Pieces read from a write's source.
inline constexpr std::size_t kCopyChunkBytes = 65536;

// Writes exactly `declared` bytes of `source` under `key` below `root`. Missing folders are
// created and the immediate parent narrowed to 0700; the object is 0600. No link below the
// root is followed. On any failure the previous object stays and no temporary file is left.
std::expected<void, FileServiceError> write_object_file(const std::filesystem::path& root, std::string_view key,
                                                        ByteSource& source, std::uint64_t declared);

}  // namespace quillstow::backup::filesystem
