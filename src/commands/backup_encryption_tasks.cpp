/*
 * Binds ten encryption commands to the blocking pool, each row naming its arguments, decoder,
 * body, reply writer and steps. A body fetches the managed session, checks that a registered
 * destination can be looked up, and hands the work to `encryption_dispatch`; errors travel back as
 * values. Secrets are moved out of the decoded request instead of copied. Begin and cancel also
 * carry a number taken before their bodies reach the pool, so it does not depend on when the pool
 * runs them.
 */
#include "commands/backup_encryption_tasks.hpp"

#include <array>
#include <utility>

#include "backup/keys/secret_bytes.hpp"
#include "backup_ops/session/encryption_dispatch.hpp"
#include "backup_ops/session/encryption_operations.hpp"
#include "commands/backup_steps.hpp"
#include "protocol/backup_reply.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::commands {
namespace {

using backup_commands::BackupSteps;
using backup_commands::check_registry_reachable;
using backup_commands::fetch_state;
using backup_commands::SecretBackupSteps;
using backup_commands::unfinished_forget_report_answer;
using backup_commands::unfinished_null_answer;
namespace dto = command_dto;

// What a body returns: the reply, or the backup error that the request is rejected with.
template <class Reply>
using Answered = std::expected<Reply, BackupCommandError>;

// The session, after the registry check a saved destination needs.
template <class Call>
auto with_session(commands::Application& app, const dto::DestinationRef& destination, Call call)
    -> decltype(call(std::declval<BackupSession&>())) {
  // Throws when no session is managed, which ends the blocking task and leads to the row's
  // unfinished answer, not to a `BackupCommandError`.
  auto& session = fetch_state<BackupSession>(app);
  // The check runs before `call`, so nothing is dispatched for a registered destination without a
  // data folder. The return type is taken from `call`, so each callback must return an expected
  // whose error can be built from `BackupCommandError`.
  if (auto ok = check_registry_reachable(session, destination); !ok) return std::unexpected(ok.error());
  return call(session);
}

// The number a begin or a cancel takes as its task starts (0 when no session is managed: the
// blocking task then fails on fetching it).
std::uint64_t number_request(commands::Application& app) {
  auto* session = commands::state<BackupSession>(app);
  // A missing session must not throw here, because this runs ahead of the blocking task that would
  // turn the exception into an answer.
  return session ? encryption_dispatch::number_setup_request(*session) : 0;
}

Answered<dto::UnlockOutcomeDto> unlock_backup_destination(commands::Application& app,
                                                          dto::UnlockRequest& req) {
  // Moving the passphrase into a local ties its lifetime to this body, whichever way it returns.
  // `req.destination` is a separate field and stays usable after the move.
  const dto::SecretText passphrase = std::move(req.passphrase);  // zeroed when the body is done
  return with_session(app, req.destination, [&](BackupSession& session) {
    // The dispatcher gets only a view here, unlike the other commands that hand over their
    // secrets, so the local above has to outlive this call.
    return encryption_dispatch::unlock_backup_destination(session, req.destination, passphrase.view());
  });
}

Answered<command_dto::EncryptionStateDto> backup_encryption_state(commands::Application& app,
                                                                  dto::BackupRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::backup_encryption_state(session, req.destination);
  });
}

Answered<command_dto::ForgetKeysReport> forget_all_backup_keys(commands::Application& app) {
  // There is no destination to check, so this skips `with_session` and fetches the session
  // directly.
  return encryption_dispatch::forget_all_backup_keys(fetch_state<BackupSession>(app));
}

Answered<dto::RenderedCode> begin_backup_encryption(std::uint64_t number, commands::Application& app,
                                                    dto::BeginEncryptionRequest& req) {
  // The return type is spelled out because the lambda returns an unexpected in one place and a
  // `RenderedCode` in another, from which no single type could be deduced.
  return with_session(app, req.destination, [&](BackupSession& session) -> Answered<dto::RenderedCode> {
    auto code = encryption_dispatch::begin_backup_encryption(session, req.destination,
                                                             std::move(req.passphrase), number);
    // The error is moved on unchanged; only a successful code is wrapped for the reply writer.
    if (!code) return std::unexpected(std::move(code.error()));
    return dto::RenderedCode{std::move(*code)};
  });
}

// The decoded transcription and passphrase are zeroed as they go.
Answered<void> confirm_backup_encryption(commands::Application& app, dto::ConfirmEncryptionRequest& req,
                                         dto::SecretText& passphrase) {
  // The passphrase comes from its own argument and the transcription from `req`, yet both are
  // moved into the same call, so neither may be read afterwards.
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::confirm_backup_encryption(session, req.destination,
                                                          std::move(req.transcribed), std::move(passphrase));
  });
}

Answered<void> cancel_backup_encryption(std::uint64_t number, commands::Application& app) {
  // Returns no error of its own. If the session is missing, the throw is answered with null
  // through `CancelSteps`, so the caller sees the same reply as on success.
  encryption_dispatch::cancel_backup_encryption(fetch_state<BackupSession>(app), number);
  return {};
}

Answered<dto::RotateOutcomeDto> rotate_backup_passphrase(commands::Application& app,
                                                         dto::RotatePassphraseRequest& req) {
  // Both passphrases are given up to the dispatcher; only the destination may still be used after
  // the call.
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::rotate_backup_passphrase(
        session, req.destination, std::move(req.current_passphrase), std::move(req.new_passphrase));
  });
}

Answered<dto::UnlockOutcomeDto> unlock_backup_with_code(commands::Application& app,
                                                        dto::UnlockWithCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::unlock_backup_with_code(session, req.destination, std::move(req.transcribed));
  });
}

Answered<dto::RotateOutcomeDto> rotate_backup_passphrase_with_code(commands::Application& app,
                                                                   dto::RotateWithCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::rotate_backup_passphrase_with_code(
        session, req.destination, std::move(req.transcribed), std::move(req.new_passphrase));
  });
}

Answered<command_dto::RecoveryCodeCheckDto> check_backup_recovery_code(commands::Application& app,
                                                                       dto::CheckRecoveryCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::check_backup_recovery_code(session, req.destination,
                                                           std::move(req.transcribed));
  });
}

using enum Arg;

// The ticket's value becomes the first parameter of the body, ahead of `app`, which is why
// `begin_backup_encryption` starts with `number`. The base keeps string content out of argument
// errors.
struct NumberedSteps : SecretBackupSteps {
  static constexpr auto ticket = &number_request;
};
// Redeclaring `unfinished` hides the base's error answer, so a task that ends early reports zero
// counts and does not reject. `turn_on_pool` is still inherited as false.
struct ForgetSteps : BackupSteps {
  static constexpr auto unfinished = &unfinished_forget_report_answer;
};
// Takes a number as begin does, but derives from the plain steps, since its only argument is `app`
// and there is no secret to withhold.
struct CancelSteps : BackupSteps {
  static constexpr auto unfinished = &unfinished_null_answer;
  static constexpr auto ticket = &number_request;
};

// Each `Takes` list repeats the command's row in the argument table, so a signature change has to
// be made in both places. A row whose request carries a passphrase or a transcribed code uses
// `SecretBackupSteps` or a type derived from it. The two rows without `req` use `no_record` as
// their decoder, and the bodies returning `void` are written with `json_text`.
constexpr std::array<Command, 10> backup_encryption_task_table{{
    {"unlock_backup_destination",
     on_pool<Takes<app, req>, dto::unlock_request_codec, unlock_backup_destination, dto::unlock_outcome_reply,
             SecretBackupSteps>},
    {"backup_encryption_state", on_pool<Takes<app, req>, dto::backup_request_codec, backup_encryption_state,
                                        dto::encryption_state_reply, BackupSteps>},
    {"forget_all_backup_keys",
     on_pool<Takes<app>, no_record, forget_all_backup_keys, dto::forget_report_reply, ForgetSteps>},
    {"begin_backup_encryption", on_pool<Takes<app, req>, dto::begin_encryption_request_codec,
                                        begin_backup_encryption, dto::rendered_code_reply, NumberedSteps>},
    {"confirm_backup_encryption", on_pool<Takes<app, req, passphrase>, dto::confirm_encryption_request_codec,
                                          confirm_backup_encryption, json_text, SecretBackupSteps>},
    {"cancel_backup_encryption",
     on_pool<Takes<app>, no_record, cancel_backup_encryption, json_text, CancelSteps>},
    {"rotate_backup_passphrase",
     on_pool<Takes<app, req>, dto::rotate_passphrase_request_codec, rotate_backup_passphrase,
             dto::rotate_outcome_reply, SecretBackupSteps>},
    {"unlock_backup_with_code",
     on_pool<Takes<app, req>, dto::unlock_with_code_request_codec, unlock_backup_with_code,
             dto::unlock_outcome_reply, SecretBackupSteps>},
    {"rotate_backup_passphrase_with_code",
     on_pool<Takes<app, req>, dto::rotate_with_code_request_codec, rotate_backup_passphrase_with_code,
             dto::rotate_outcome_reply, SecretBackupSteps>},
    {"check_backup_recovery_code",
     on_pool<Takes<app, req>, dto::check_recovery_code_request_codec, check_backup_recovery_code,
             dto::code_check_reply, SecretBackupSteps>},
}};

}  // namespace

// The span views a constant with static storage, so it stays valid after the call.
std::span<const Command> backup_encryption_tasks() { return backup_encryption_task_table; }

}  // namespace quillstow::commands
