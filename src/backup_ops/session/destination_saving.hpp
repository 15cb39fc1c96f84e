// Saving destinations into the registry: a paired host from a long pairing code (new, renamed or
// paired again), a paired host by short code after the exchange with it, and an object store
// with its access key pair. Every read, change and write of the registry holds the registry lock.
#pragma once

#include <expected>
#include <string_view>

#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/backup_requests.hpp"

namespace quillstow::destination_dispatch {

// The pairing code in the request is overwritten with zeros before the body returns.
std::expected<command_dto::RegisteredDestinationDto, BackupCommandError> save_host_destination(
    BackupSession& session, command_dto::SaveHostDestinationRequest request);

// The short code, and the long code rendered from what the host handed over, are overwritten
// with zeros before the body returns.
std::expected<command_dto::RegisteredDestinationDto, BackupCommandError> pair_with_short_code(
    BackupSession& session, command_dto::PairWithShortCodeRequest request);

std::expected<command_dto::RegisteredDestinationDto, BackupCommandError> save_object_store_destination(
    BackupSession& session, command_dto::SaveObjectStoreDestinationRequest request);

// The endpoint host as saved: trimmed, one leading "https://" or else "http://" removed (exact
// case), then every trailing "/".
std::string clean_endpoint_host(std::string_view host);

// A bucket usable as one label of a host name: 1 to 63 of a-z, 0-9 and "-", no "-" at either end.
bool bucket_is_host_label(std::string_view bucket);

}  // namespace quillstow::destination_dispatch
