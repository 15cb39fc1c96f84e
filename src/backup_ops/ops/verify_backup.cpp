/*
 * Verifies a backup at a destination, either its newest generation or one named by id. Both
 * commands end in `verify_at`, which opens the destination, turns a failed or locked opening into
 * an error, and only then runs the engine on the transport. Errors from parsing, opening and
 * verification all pass through `command_error_from`, so they carry a step from the same table.
 */
#include "backup_ops/ops/verify_backup.hpp"

#include <optional>

#include "backup/engine/verify.hpp"
#include "backup/format/layout.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/open_destination.hpp"

namespace quillstow::backup_dispatch {
namespace {

std::expected<VerifyReportDto, BackupCommandError> verify_at(BackupSession& session,
                                                             const command_dto::DestinationRef& destination,
                                                             const std::optional<GenerationId>& generation) {
  // The opened destination (and the data key it holds) goes away before the answer leaves.
  OpenedDestination opened = destination_dispatch::open_destination_for(session, destination, "verify");
  // Failure and lock are both ruled out before `transport()` is dereferenced below, so keep these
  // checks ahead of it.
  if (const FileServiceError* failed = opened.failure()) return std::unexpected(command_error_from(*failed));
  if (auto reason = opened.locked_reason())
    return std::unexpected(encryption_dispatch::locked_error(*reason));
  auto report = backup::engine::verify_with_events(*opened.transport(), generation);
  if (!report) return std::unexpected(command_error_from(report.error()));
  return *report;
}

}  // namespace

std::expected<VerifyReportDto, BackupCommandError> verify_backup(BackupSession& session,
                                                                 const command_dto::BackupRequest& request) {
  // An empty generation selects the newest one.
  return verify_at(session, request.destination, std::nullopt);
}

std::expected<VerifyReportDto, BackupCommandError> verify_backup_generation(
    BackupSession& session, const command_dto::GenerationRequest& request) {
  auto generation = destination::parse_generation_id(request.generation_id);
  if (!generation) return std::unexpected(command_error_from(generation.error()));
  return verify_at(session, request.destination, *generation);
}

}  // namespace quillstow::backup_dispatch
