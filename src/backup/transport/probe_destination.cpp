/*
 * Maps a head request and a size-limited get onto three outcomes: the bytes, an empty optional for
 * an absent object, or an error.
 */
#include "backup/transport/probe_destination.hpp"

namespace quillstow::backup::transport {

std::expected<std::optional<std::string>, FileServiceError> probe_destination(BackupTransport& transport,
                                                                              std::string_view key) {
  auto head = transport.head_object(key);
  if (!head) return std::unexpected(std::move(head.error()));
  if (!*head) return std::optional<std::string>{};
  // The get fails independently of the head, so its own error is passed on.
  auto bytes = transport.get_record(key, kMaxRecordBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::optional<std::string>{std::move(*bytes)};
}

}  // namespace quillstow::backup::transport
