#include "commands/destination_tasks.hpp"

#include <array>

#include "backup_ops/session/destination_listing.hpp"
#include "backup_ops/session/destination_saving.hpp"
#include "backup_ops/session/destination_test.hpp"
#include "commands/argument_table.hpp"
#include "commands/backup_command_frame.hpp"
#include "protocol/argument.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/reply.hpp"

namespace quillstow::commands {
namespace {

using namespace backup_commands;
namespace dd = destination_dispatch;

// `entryId`: a JSON string, handed on untrimmed.
std::expected<std::string, std::string> entry_id_argument(const command_dto::ArgumentPayload& payload,
                                                          std::string_view command) {
  return command_dto::decode_argument(payload, key_of(Arg::entry_id), command, command_dto::decode_text);
}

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

void list_registered_destinations(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), no_arguments,
      [](shell::Application& app, NoArguments&) {
        return dd::list_registered_destinations(fetch_state<BackupSession>(app));
      },
      write_list);
}

void object_store_removal_disclosure(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), entry_id_argument,
      [](shell::Application& app, std::string& id) {
        return dd::object_store_removal_disclosure(fetch_state<BackupSession>(app), id);
      },
      write_disclosure);
}

void remove_object_store_destination(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), entry_id_argument,
      [](shell::Application& app, std::string& id) {
        return dd::remove_object_store_destination(fetch_state<BackupSession>(app), id);
      },
      [] {});
}

void test_registered_connection(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), entry_id_argument,
      [](shell::Application& app, std::string& id) {
        return dd::test_registered_connection(fetch_state<BackupSession>(app), id);
      },
      write_connection_test);
}

void save_host_destination(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request),
      req_argument<command_dto::decode_save_host_destination_request>(Secrets::withheld),
      [](shell::Application& app, command_dto::SaveHostDestinationRequest& req) {
        return dd::save_host_destination(fetch_state<BackupSession>(app), std::move(req));
      },
      command_dto::serialize_registered_destination);
}

void pair_with_short_code(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request),
      req_argument<command_dto::decode_pair_with_short_code_request>(Secrets::withheld),
      [](shell::Application& app, command_dto::PairWithShortCodeRequest& req) {
        return dd::pair_with_short_code(fetch_state<BackupSession>(app), std::move(req));
      },
      command_dto::serialize_registered_destination);
}

void save_object_store_destination(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request),
      req_argument<command_dto::decode_save_object_store_destination_request>(Secrets::withheld),
      [](shell::Application& app, command_dto::SaveObjectStoreDestinationRequest& req) {
        return dd::save_object_store_destination(fetch_state<BackupSession>(app), std::move(req));
      },
      command_dto::serialize_registered_destination);
}

constexpr std::array<WiredTask, 7> tasks{{
    {"list_registered_destinations", list_registered_destinations},
    {"object_store_removal_disclosure", object_store_removal_disclosure},
    {"pair_with_short_code", pair_with_short_code},
    {"remove_object_store_destination", remove_object_store_destination},
    {"save_host_destination", save_host_destination},
    {"save_object_store_destination", save_object_store_destination},
    {"test_registered_connection", test_registered_connection},
}};

}  // namespace

std::span<const WiredTask> destination_tasks() { return tasks; }

}  // namespace quillstow::commands
