// Testing a saved destination: one harmless request (a paired host asked for the metadata of
// its identity marker, an object store asked to list at most one key), answered as reached or
// as one problem of a fixed vocabulary with a sentence for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backup/transport/remote_request.hpp"
#include "backup_ops/session/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "protocol/backup_reply.hpp"

namespace quillstow::destination_dispatch {

// The word of the failure event, and the sentence for the user.
std::string_view event_word(const command_dto::ConnectionProblem& problem);
std::string_view problem_message(const command_dto::ConnectionProblem& problem);

std::expected<command_dto::ConnectionTestDto, BackupCommandError> test_registered_connection(
    BackupSession& session, std::string_view entry_id);

// Writes `backup_destination_tested` on the failure stream and answers the problem's reply.
command_dto::ConnectionTestDto report_test_failure(std::string host, bool paired_host,
                                                   command_dto::ConnectionProblem problem,
                                                   std::string_view run_id, std::string_view entry_id);

}  // namespace quillstow::destination_dispatch
