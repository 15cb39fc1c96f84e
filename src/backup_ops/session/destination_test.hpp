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
#include "backup_ops/ops/backup_command_error.hpp"
#include "backup_ops/session/backup_session.hpp"

namespace quillstow::destination_dispatch {

enum class HostProblem : std::uint8_t {
  CertificateNotPinned,
  SignatureRefused,
  NotADestination,
  Unreachable,
  TimedOut,
  NotPaired,
  UnrecognisedHostError,
};

enum class ObjectStoreProblem : std::uint8_t {
  AccessDenied,
  InvalidAccessKeyId,
  SignatureDoesNotMatch,
  NoSuchBucket,
  NoSuchKey,
  ClockSkew,
  Throttled,
  ObjectTooLarge,
  UnrecognisedServiceError,
  Unreachable,
  CredentialMissing,
};

using ConnectionProblem = std::variant<HostProblem, ObjectStoreProblem>;

struct ConnectionTestDto {
  bool reachable = false;
  std::string host;
  std::optional<ConnectionProblem> problem;  // none exactly when reachable
  std::string message;
};

// The word the reply carries, the word of the failure event, and the sentence for the user.
std::string_view reply_word(const ConnectionProblem& problem);
std::string_view event_word(const ConnectionProblem& problem);
std::string_view problem_message(const ConnectionProblem& problem);

std::expected<ConnectionTestDto, BackupCommandError> test_registered_connection(BackupSession& session,
                                                                                std::string_view entry_id);

// Writes `backup_destination_tested` on the failure stream and answers the problem's reply.
ConnectionTestDto report_test_failure(std::string host, bool paired_host, ConnectionProblem problem,
                                      std::string_view run_id, std::string_view entry_id);

}  // namespace quillstow::destination_dispatch
