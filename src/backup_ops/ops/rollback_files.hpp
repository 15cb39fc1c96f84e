// The bodies of `list_rollback_files` and `erase_rollback_file`: the rollback copies of the open
// notebook's database that schema migrations left in its bundle folder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backup_ops/ops/backup_command_error.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"

namespace quillstow::backup_dispatch {

struct RollbackFileDto {
  std::uint32_t version = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::uint64_t> modified_unix_secs;
  friend bool operator==(const RollbackFileDto&, const RollbackFileDto&) = default;
};

struct RollbackFilesReply {
  std::vector<RollbackFileDto> files;  // highest version first
  bool notebook_open = false;
  friend bool operator==(const RollbackFilesReply&, const RollbackFilesReply&) = default;
};

struct EraseRollbackFileReply {
  std::uint32_t version = 0;
  std::uint64_t bytes_freed = 0;
  friend bool operator==(const EraseRollbackFileReply&, const EraseRollbackFileReply&) = default;
};

// Every number written as a real, as the listing has always answered it.
const json::Codec<RollbackFilesReply>& rollback_files_reply();
const json::Codec<EraseRollbackFileReply>& erase_rollback_file_reply();

// Never fails; a closed notebook answers `notebook_open` false. The `NotebookHandle` lock is
// held only to copy the bundle root.
RollbackFilesReply list_rollback_files(NotebookHandle& handle);

// The version must be a finite whole number from 0 to 4,294,967,295; it is checked before
// anything else, and nothing is erased when it is refused.
std::expected<EraseRollbackFileReply, BackupCommandError> erase_rollback_file(NotebookHandle& handle,
                                                                              double version);

}  // namespace quillstow::backup_dispatch
