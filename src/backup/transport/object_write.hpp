// The write of one object file at a folder destination: a temporary file beside the target,
// renamed over it (or to it, only while the name is free), so a reader sees the old object or
// the whole new one. A durable write syncs the file before the rename and its folder after it;
// a deferred one leaves both to the flush pass the transport makes before the next object that
// names it. File systems without hard links or a no-replace rename (FAT and exFAT, many FUSE
// drivers) get the closest they allow.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "backup/format/byte_stream.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::filesystem {

// Pieces read from a write's source.
inline constexpr std::size_t kCopyChunkBytes = 65536;

enum class Durability {
  Now,       // on stable storage, with its folder entry, when the write answers
  Deferred,  // written back in the background; on stable storage after the next flush pass
};

// Writes exactly `declared` bytes of `source` under `key` below `root`. Missing folders are
// created and the immediate parent narrowed to 0700; the object is 0600. No link below the
// root is followed. On any failure the previous object stays and no temporary file is left.
// A deferred write that would replace an existing file is made durable at once: that file may
// be what an older manifest names, and a crash before the flush must not empty it.
std::expected<void, FileServiceError> write_object_file(const std::filesystem::path& root,
                                                        std::string_view key, ByteSource& source,
                                                        std::uint64_t declared,
                                                        Durability durability = Durability::Now);

// Writes exactly `declared` bytes of `source` under `key` below `root` only when nothing is
// there: the temporary file is moved to its name by a rename that refuses to replace, or a link
// where the file system has no such rename; where it has neither, a look right before a plain
// rename. True when it was placed, false when another file was there first (nothing changed
// then). Otherwise as `write_object_file`.
std::expected<bool, FileServiceError> write_object_file_once(const std::filesystem::path& root,
                                                             std::string_view key, ByteSource& source,
                                                             std::uint64_t declared,
                                                             Durability durability = Durability::Now);

// Writes `bytes` under `key` below `root` only when nothing is there: the file is written and
// made durable under a temporary name, then linked to its name, which fails when the name is
// taken. Where the file system has no hard links, a no-replace rename takes the link's place,
// and where it has neither, the name itself is created exclusively and written. True when it
// was created, false when another file was there first.
std::expected<bool, FileServiceError> create_object_file_exclusive(const std::filesystem::path& root,
                                                                   std::string_view key,
                                                                   std::string_view bytes);

}  // namespace quillstow::backup::filesystem
