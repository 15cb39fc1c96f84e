/*
 * Serves the commands on saved backup destinations by fetching the BackupSession from the
 * application and handing it, with the command's argument, to destination_dispatch. The bodies
 * keep no state of their own and pass the dispatcher's result back unchanged. Each table row joins
 * a command's name to the arguments its body takes, the codec for a request record or no_record,
 * the body, the reply encoder and the backup steps around it. The pairing and the two saves run
 * with SecretBackupSteps, the other rows with BackupSteps.
 */
#include "commands/destination_tasks.hpp"

#include <array>
#include <string>

#include "backup_ops/session/destination_listing.hpp"
#include "backup_ops/session/destination_saving.hpp"
#include "backup_ops/session/destination_test.hpp"
#include "commands/backup_steps.hpp"
#include "protocol/argument.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow::commands {
namespace {

using backup_commands::BackupSteps;
using backup_commands::fetch_state;
using backup_commands::SecretBackupSteps;
namespace dd = destination_dispatch;

// Bodies that spell out their result share BackupCommandError as the error type; those returning
// auto take whatever the dispatcher's function returns.
template <class T>
using Answered = std::expected<T, BackupCommandError>;

Answered<command_dto::RegisteredDestinationsDto> list_registered_destinations(commands::Application& app) {
  return dd::list_registered_destinations(fetch_state<BackupSession>(app));
}

// `entryId`: a JSON string, handed on untrimmed.
Answered<command_dto::RemovalDisclosureDto> object_store_removal_disclosure(commands::Application& app,
                                                                            std::string& id) {
  return dd::object_store_removal_disclosure(fetch_state<BackupSession>(app), id);
}

// Its row encodes the result with json_text, where the other rows name a reply encoder from
// command_dto, so a change of the dispatcher's return type has to suit json_text.
auto remove_object_store_destination(commands::Application& app, std::string& id) {
  return dd::remove_object_store_destination(fetch_state<BackupSession>(app), id);
}

// Takes the same entry_id argument as the disclosure and the removal, so one id from the page
// serves all three.
Answered<command_dto::ConnectionTestDto> test_registered_connection(commands::Application& app,
                                                                    std::string& id) {
  return dd::test_registered_connection(fetch_state<BackupSession>(app), id);
}

// The request arrives as an lvalue reference, and the move lets the dispatcher take its contents
// instead of copying them. Treat req as spent after the call; the pairing and the object store
// save below follow the same rule.
auto save_host_destination(commands::Application& app, command_dto::SaveHostDestinationRequest& req) {
  return dd::save_host_destination(fetch_state<BackupSession>(app), std::move(req));
}

auto pair_with_short_code(commands::Application& app, command_dto::PairWithShortCodeRequest& req) {
  return dd::pair_with_short_code(fetch_state<BackupSession>(app), std::move(req));
}

auto save_object_store_destination(commands::Application& app,
                                   command_dto::SaveObjectStoreDestinationRequest& req) {
  return dd::save_object_store_destination(fetch_state<BackupSession>(app), std::move(req));
}

using enum Arg;
namespace dto = command_dto;

// The array size has to follow the number of rows: an eighth row under a size of 7 does not
// compile. Name order is a convenience for the reader here, because the gathered table is sorted
// again.
constexpr std::array<Command, 7> destination_task_table{{
    {"list_registered_destinations", on_pool<Takes<app>, no_record, list_registered_destinations,
                                             dto::registered_destinations_reply, BackupSteps>},
    {"object_store_removal_disclosure",
     on_pool<Takes<app, entry_id>, no_record, object_store_removal_disclosure, dto::removal_disclosure_reply,
             BackupSteps>},
    {"pair_with_short_code",
     on_pool<Takes<app, req>, dto::pair_with_short_code_request_codec, pair_with_short_code,
             dto::registered_destination_reply, SecretBackupSteps>},
    {"remove_object_store_destination",
     on_pool<Takes<app, entry_id>, no_record, remove_object_store_destination, json_text, BackupSteps>},
    {"save_host_destination",
     on_pool<Takes<app, req>, dto::save_host_destination_request_codec, save_host_destination,
             dto::registered_destination_reply, SecretBackupSteps>},
    {"save_object_store_destination",
     on_pool<Takes<app, req>, dto::save_object_store_destination_request_codec, save_object_store_destination,
             dto::registered_destination_reply, SecretBackupSteps>},
    {"test_registered_connection", on_pool<Takes<app, entry_id>, no_record, test_registered_connection,
                                           dto::connection_test_reply, BackupSteps>},
}};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const Command> destination_tasks() { return destination_task_table; }

}  // namespace quillstow::commands
