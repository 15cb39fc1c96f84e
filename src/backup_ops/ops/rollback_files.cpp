#include "backup_ops/ops/rollback_files.hpp"

#include <cmath>
#include <filesystem>

#include "dispatch/active_notebook.hpp"
#include "json/writer.hpp"
#include "notebook/rollback_copy.hpp"

namespace quillstow::backup_dispatch {

namespace {

BackupCommandError erase_refusal(std::string message) {
  return BackupCommandError{std::move(message), std::nullopt, BackupStep::RollbackFileErase};
}

std::optional<std::filesystem::path> open_bundle_root(NotebookHandle& handle) {
  ActiveGuard active = handle.lock_active();
  if (!active) return std::nullopt;
  return active->bundle_root();
}

}  // namespace

std::string serialize_rollback_files(const RollbackFilesReply& reply) {
  json::Writer out;
  out.begin_object();
  out.key("files");
  out.begin_array();
  for (const auto& file : reply.files) {
    out.begin_object();
    out.key("version");
    out.number(file.version);
    out.key("size_bytes");
    out.number(static_cast<double>(file.size_bytes));
    out.key("modified_unix_secs");
    if (file.modified_unix_secs)
      out.number(static_cast<double>(*file.modified_unix_secs));
    else
      out.null();
    out.end_object();
  }
  out.end_array();
  out.key("notebook_open");
  out.boolean(reply.notebook_open);
  out.end_object();
  return out.take();
}

std::string serialize_erase_rollback_file(const EraseRollbackFileReply& reply) {
  json::Writer out;
  out.begin_object();
  out.key("version");
  out.number(reply.version);
  out.key("bytes_freed");
  out.number(static_cast<double>(reply.bytes_freed));
  out.end_object();
  return out.take();
}

RollbackFilesReply list_rollback_files(NotebookHandle& handle) {
  const auto root = open_bundle_root(handle);
  if (!root) return RollbackFilesReply{};
  RollbackFilesReply reply{.notebook_open = true};
  for (const auto& copy : rollback_copy::list_copies(*root))
    reply.files.push_back({copy.version, copy.size_bytes, copy.modified_unix_secs});
  return reply;
}

std::expected<EraseRollbackFileReply, BackupCommandError> erase_rollback_file(NotebookHandle& handle,
                                                                              double version) {
  if (!std::isfinite(version) || std::trunc(version) != version || version < 0 || version > 4294967295.0)
    return std::unexpected(
        erase_refusal("the request carried a schema version that is not a whole number in range."));
  const auto checked = static_cast<std::uint32_t>(version);
  const auto root = open_bundle_root(handle);
  if (!root) return std::unexpected(erase_refusal("no notebook is open, so there was nothing to erase."));
  auto freed = rollback_copy::erase_copy(*root, checked);
  if (!freed) return std::unexpected(command_error_from(freed.error()));
  return EraseRollbackFileReply{checked, *freed};
}

}  // namespace quillstow::backup_dispatch
