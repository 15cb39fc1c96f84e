#include "commands/backup_encryption_tasks.hpp"

#include <array>
#include <utility>

#include "backup/keys/secret_bytes.hpp"
#include "commands/backup_command_frame.hpp"
#include "protocol/backup_requests.hpp"
#include "protocol/shared_records.hpp"

namespace quillstow::backup_commands {

void write_encryption_state(json::Writer& out, const EncryptionStateDto& state) {
  out.begin_object();
  out.key("encrypted");
  out.boolean(state.encrypted);
  out.key("can_enable");
  out.boolean(state.can_enable);
  out.key("blocked_reason");
  if (state.blocked_reason)
    out.string(enable_blocked_word(*state.blocked_reason));
  else
    out.null();
  out.end_object();
}

void write_forget_report(json::Writer& out, const ForgetKeysReport& report) {
  out.begin_object();
  out.key("cleared");
  out.unsigned_integer(report.cleared);
  out.key("failed");
  out.unsigned_integer(report.failed);
  out.key("credentials_cleared");
  out.unsigned_integer(report.credentials_cleared);
  out.key("credentials_failed");
  out.unsigned_integer(report.credentials_failed);
  out.key("set_intact");
  out.boolean(report.set_intact);
  out.key("unqualified");
  out.boolean(report.unqualified);
  out.end_object();
}

void write_code_check(json::Writer& out, const RecoveryCodeCheckDto& check) {
  out.begin_object();
  out.key("result");
  out.string(code_check_word(check.result));
  out.key("message");
  out.string(check.message);
  out.key("unlocked");
  out.boolean(check.unlocked);
  out.end_object();
}

void write_rendered_code(json::Writer& out, const std::string& rendered) {
  out.begin_object();
  out.key("rendered");
  out.string(rendered);
  out.end_object();
}

}  // namespace quillstow::backup_commands

namespace quillstow::commands {
namespace {

using namespace backup_commands;
namespace dto = command_dto;

template <class Reply>
using Answered = std::expected<Reply, BackupCommandError>;

// The session, after the registry check a saved destination needs.
template <class Call>
auto with_session(shell::Application& app, const dto::DestinationRef& destination, Call call)
    -> decltype(call(std::declval<BackupSession&>())) {
  auto& session = fetch_state<BackupSession>(app);
  if (auto ok = check_registry_reachable(session, destination); !ok) return std::unexpected(ok.error());
  return call(session);
}

// The number a begin or a cancel takes as its task starts (0 when no session is managed: the
// blocking task then fails on fetching it).
std::uint64_t number_request(shell::Application& app) {
  auto* session = shell::state<BackupSession>(app);
  return session ? encryption_dispatch::number_setup_request(*session) : 0;
}

Answered<dto::UnlockOutcomeDto> unlock_backup_destination(shell::Application& app, dto::UnlockRequest& req) {
  const dto::SecretText passphrase = std::move(req.passphrase);  // zeroed when the body is done
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::unlock_backup_destination(session, req.destination, passphrase.view());
  });
}

Answered<EncryptionStateDto> backup_encryption_state(shell::Application& app, dto::BackupRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::backup_encryption_state(session, req.destination);
  });
}

Answered<ForgetKeysReport> forget_all_backup_keys(shell::Application& app) {
  return encryption_dispatch::forget_all_backup_keys(fetch_state<BackupSession>(app));
}

Answered<std::string> begin_backup_encryption(std::uint64_t number, shell::Application& app,
                                              dto::BeginEncryptionRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::begin_backup_encryption(session, req.destination, std::move(req.passphrase),
                                                        number);
  });
}

// The decoded transcription and passphrase are zeroed as they go.
Answered<void> confirm_backup_encryption(shell::Application& app, dto::ConfirmEncryptionRequest& req,
                                         dto::SecretText& passphrase) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::confirm_backup_encryption(session, req.destination,
                                                          std::move(req.transcribed), std::move(passphrase));
  });
}

Answered<void> cancel_backup_encryption(std::uint64_t number, shell::Application& app) {
  encryption_dispatch::cancel_backup_encryption(fetch_state<BackupSession>(app), number);
  return {};
}

Answered<dto::RotateOutcomeDto> rotate_backup_passphrase(shell::Application& app,
                                                         dto::RotatePassphraseRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::rotate_backup_passphrase(
        session, req.destination, std::move(req.current_passphrase), std::move(req.new_passphrase));
  });
}

Answered<dto::UnlockOutcomeDto> unlock_backup_with_code(shell::Application& app,
                                                        dto::UnlockWithCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::unlock_backup_with_code(session, req.destination, std::move(req.transcribed));
  });
}

Answered<dto::RotateOutcomeDto> rotate_backup_passphrase_with_code(shell::Application& app,
                                                                   dto::RotateWithCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::rotate_backup_passphrase_with_code(
        session, req.destination, std::move(req.transcribed), std::move(req.new_passphrase));
  });
}

Answered<RecoveryCodeCheckDto> check_backup_recovery_code(shell::Application& app,
                                                          dto::CheckRecoveryCodeRequest& req) {
  return with_session(app, req.destination, [&](BackupSession& session) {
    return encryption_dispatch::check_backup_recovery_code(session, req.destination,
                                                           std::move(req.transcribed));
  });
}

using enum Arg;

struct NumberedSteps : SecretBackupSteps {
  static constexpr auto ticket = &number_request;
};
struct ForgetSteps : BackupSteps {
  static constexpr auto unfinished = &unfinished_forget_report_answer;
};
struct CancelSteps : BackupSteps {
  static constexpr auto unfinished = &unfinished_null_answer;
  static constexpr auto ticket = &number_request;
};

constexpr std::array<Command, 10> tasks{{
    {"unlock_backup_destination",
     on_pool<Takes<app, req>, dto::unlock_request_codec, unlock_backup_destination,
             dto::serialize_unlock_reply, SecretBackupSteps>},
    {"backup_encryption_state", on_pool<Takes<app, req>, dto::backup_request_codec, backup_encryption_state,
                                        write_encryption_state, BackupSteps>},
    {"forget_all_backup_keys",
     on_pool<Takes<app>, no_record, forget_all_backup_keys, write_forget_report, ForgetSteps>},
    {"begin_backup_encryption", on_pool<Takes<app, req>, dto::begin_encryption_request_codec,
                                        begin_backup_encryption, write_rendered_code, NumberedSteps>},
    {"confirm_backup_encryption", on_pool<Takes<app, req, passphrase>, dto::confirm_encryption_request_codec,
                                          confirm_backup_encryption, json_text, SecretBackupSteps>},
    {"cancel_backup_encryption",
     on_pool<Takes<app>, no_record, cancel_backup_encryption, json_text, CancelSteps>},
    {"rotate_backup_passphrase",
     on_pool<Takes<app, req>, dto::rotate_passphrase_request_codec, rotate_backup_passphrase,
             dto::serialize_remembered_reply, SecretBackupSteps>},
    {"unlock_backup_with_code",
     on_pool<Takes<app, req>, dto::unlock_with_code_request_codec, unlock_backup_with_code,
             dto::serialize_unlock_reply, SecretBackupSteps>},
    {"rotate_backup_passphrase_with_code",
     on_pool<Takes<app, req>, dto::rotate_with_code_request_codec, rotate_backup_passphrase_with_code,
             dto::serialize_remembered_reply, SecretBackupSteps>},
    {"check_backup_recovery_code", on_pool<Takes<app, req>, dto::check_recovery_code_request_codec,
                                           check_backup_recovery_code, write_code_check, SecretBackupSteps>},
}};

}  // namespace

std::span<const Command> backup_encryption_tasks() { return tasks; }

}  // namespace quillstow::commands
