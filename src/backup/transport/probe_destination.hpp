// Reading an object only when it is there: a head request first, and the object's bytes only
// for an object the destination reports. The object-store opener reads the identity marker so.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/transport/backup_transport.hpp"

namespace quillstow::backup::transport {

// The object's bytes; nothing when the head request finds no object (and then no get is
// sent); otherwise the error of the first request that failed, unchanged (an object that
// vanishes between the two requests answers the get's `DestinationObjectMissing`).
std::expected<std::optional<std::string>, FileServiceError> probe_destination(BackupTransport& transport,
                                                                              std::string_view key);

}  // namespace quillstow::backup::transport
