// The saved destinations as the backup screen shows them: each row with its location, what
// reaching it costs and where its traffic goes, and the state of its stored credential; and the
// removal of a row with the disclosure shown before it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "backup/registry/registry_entry.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow::destination_dispatch {

std::expected<command_dto::RegisteredDestinationsDto, BackupCommandError> list_registered_destinations(
    BackupSession& session);

// Never fails; the only network activity is a route lookup toward a paired host (no packet).
command_dto::RegisteredDestinationDto describe_reach(BackupSession& session, const RegistryEntry& row);

std::expected<command_dto::RemovalDisclosureDto, BackupCommandError> object_store_removal_disclosure(
    BackupSession& session, std::string_view entry_id);

// Removes every row with the id (of either kind) and then forgets both of the id's credentials.
std::expected<void, BackupCommandError> remove_object_store_destination(BackupSession& session,
                                                                        std::string_view entry_id);

// The credential state of a row's own kind of credential, from one request to the store.
command_dto::CredentialState credential_state_of(BackupCredentialStore& store, const RegistryEntry& row);

// The registry read under the registry lock, or the converted reader's error; without an
// application data folder, step `write` "app data directory unavailable: unknown path".
std::expected<DestinationRegistry, BackupCommandError> read_registry(const BackupSession& session);

}  // namespace quillstow::destination_dispatch
