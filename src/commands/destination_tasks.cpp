#include "commands/destination_tasks.hpp"

#include <array>

#include "backup_ops/session/destination_listing.hpp"
#include "backup_ops/session/destination_saving.hpp"
#include "backup_ops/session/destination_test.hpp"
#include "commands/backup_command_frame.hpp"
#include "protocol/argument.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {
namespace {

using namespace backup_commands;
namespace dd = destination_dispatch;

void write_list(json::Writer& out, const dd::RegisteredDestinationsDto& list) {
  command_dto::begin_struct(out);
  out.key("destinations");
  out.begin_array();
  for (const auto& destination : list.destinations)
    command_dto::serialize_registered_destination(out, destination);
  out.end_array();
  command_dto::serialize_u32_field(out, "skipped_rows", list.skipped_rows);
  command_dto::end_struct(out);
}

void write_disclosure(json::Writer& out, const dd::RemovalDisclosureDto& d) {
  command_dto::begin_struct(out);
  command_dto::serialize_str_field(out, "entry_id", d.entry_id);
  command_dto::serialize_str_field(out, "nickname", d.nickname);
  command_dto::serialize_str_field(out, "bucket", d.bucket);
  command_dto::serialize_credential_state(out, d.credential_state);
  command_dto::serialize_bool_field(out, "ever_opened", d.ever_opened);
  command_dto::end_struct(out);
}

void write_connection_test(json::Writer& out, const dd::ConnectionTestDto& t) {
  command_dto::begin_struct(out);
  command_dto::serialize_bool_field(out, "reachable", t.reachable);
  command_dto::serialize_str_field(out, "host", t.host);
  out.key("problem");
  if (!t.problem) {
    out.null();
  } else {
    command_dto::begin_struct(out);
    const bool host = std::holds_alternative<dd::HostProblem>(*t.problem);
    command_dto::serialize_str_field(out, "kind", host ? "host" : "object_store");
    command_dto::serialize_str_field(out, "problem", dd::reply_word(*t.problem));
    command_dto::end_struct(out);
  }
  command_dto::serialize_str_field(out, "message", t.message);
  command_dto::end_struct(out);
}

template <class T>
using Answered = std::expected<T, BackupCommandError>;

Answered<dd::RegisteredDestinationsDto> list_registered_destinations(shell::Application& app) {
  return dd::list_registered_destinations(fetch_state<BackupSession>(app));
}

// `entryId`: a JSON string, handed on untrimmed.
Answered<dd::RemovalDisclosureDto> object_store_removal_disclosure(shell::Application& app, std::string& id) {
  return dd::object_store_removal_disclosure(fetch_state<BackupSession>(app), id);
}

auto remove_object_store_destination(shell::Application& app, std::string& id) {
  return dd::remove_object_store_destination(fetch_state<BackupSession>(app), id);
}

Answered<dd::ConnectionTestDto> test_registered_connection(shell::Application& app, std::string& id) {
  return dd::test_registered_connection(fetch_state<BackupSession>(app), id);
}

auto save_host_destination(shell::Application& app, command_dto::SaveHostDestinationRequest& req) {
  return dd::save_host_destination(fetch_state<BackupSession>(app), std::move(req));
}

auto pair_with_short_code(shell::Application& app, command_dto::PairWithShortCodeRequest& req) {
  return dd::pair_with_short_code(fetch_state<BackupSession>(app), std::move(req));
}

auto save_object_store_destination(shell::Application& app,
                                   command_dto::SaveObjectStoreDestinationRequest& req) {
  return dd::save_object_store_destination(fetch_state<BackupSession>(app), std::move(req));
}

using enum Arg;
namespace dto = command_dto;

constexpr std::array<Command, 7> tasks{{
    {"list_registered_destinations",
     on_pool<Takes<app>, no_record, list_registered_destinations, write_list, BackupSteps>},
    {"object_store_removal_disclosure",
     on_pool<Takes<app, entry_id>, no_record, object_store_removal_disclosure, write_disclosure,
             BackupSteps>},
    {"pair_with_short_code",
     on_pool<Takes<app, req>, dto::pair_with_short_code_request_codec, pair_with_short_code,
             dto::serialize_registered_destination, SecretBackupSteps>},
    {"remove_object_store_destination",
     on_pool<Takes<app, entry_id>, no_record, remove_object_store_destination, json_text, BackupSteps>},
    {"save_host_destination",
     on_pool<Takes<app, req>, dto::save_host_destination_request_codec, save_host_destination,
             dto::serialize_registered_destination, SecretBackupSteps>},
    {"save_object_store_destination",
     on_pool<Takes<app, req>, dto::save_object_store_destination_request_codec, save_object_store_destination,
             dto::serialize_registered_destination, SecretBackupSteps>},
    {"test_registered_connection", on_pool<Takes<app, entry_id>, no_record, test_registered_connection,
                                           write_connection_test, BackupSteps>},
}};

}  // namespace

std::span<const Command> destination_tasks() { return tasks; }

}  // namespace quillstow::commands
