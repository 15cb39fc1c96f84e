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

void unlock_backup_destination(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_unlock_request>(Secrets::withheld),
      [](shell::Application& app, dto::UnlockRequest& req) -> Answered<dto::UnlockOutcomeDto> {
        const dto::SecretText passphrase = std::move(req.passphrase);  // zeroed when the body is done
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::unlock_backup_destination(session, req.destination, passphrase.view());
        });
      },
      dto::serialize_unlock_reply);
}

void backup_encryption_state(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_backup_request>(),
      [](shell::Application& app, dto::BackupRequest& req) -> Answered<EncryptionStateDto> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::backup_encryption_state(session, req.destination);
        });
      },
      write_encryption_state);
}

void forget_all_backup_keys(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), no_arguments,
      [](shell::Application& app, NoArguments&) -> Answered<ForgetKeysReport> {
        return encryption_dispatch::forget_all_backup_keys(fetch_state<BackupSession>(app));
      },
      write_forget_report, unfinished_forget_report_answer());
}

void begin_backup_encryption(shell::Application& app, Request request) {
  const std::uint64_t number = number_request(app);
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_begin_encryption_request>(Secrets::withheld),
      [number](shell::Application& app, dto::BeginEncryptionRequest& req) -> Answered<std::string> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::begin_backup_encryption(session, req.destination,
                                                              std::move(req.passphrase), number);
        });
      },
      write_rendered_code);
}

struct ConfirmArguments {
  dto::ConfirmEncryptionRequest req;
  dto::SecretText passphrase;
};

std::expected<ConfirmArguments, std::string> confirm_arguments(const dto::ArgumentPayload& payload,
                                                               std::string_view command) {
  auto req = req_argument<dto::decode_confirm_encryption_request>(Secrets::withheld)(payload, command);
  if (!req) return std::unexpected(req.error());
  auto passphrase =
      dto::decode_argument(payload, "passphrase", command, dto::withholding_strings(dto::decode_secret_text));
  if (!passphrase)
    return std::unexpected(passphrase.error());  // the decoded transcription is zeroed as it goes
  return ConfirmArguments{std::move(*req), std::move(*passphrase)};
}

void confirm_backup_encryption(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), confirm_arguments,
      [](shell::Application& app, ConfirmArguments& args) -> Answered<void> {
        return with_session(app, args.req.destination, [&](BackupSession& session) {
          return encryption_dispatch::confirm_backup_encryption(
              session, args.req.destination, std::move(args.req.transcribed), std::move(args.passphrase));
        });
      },
      nullptr);
}

void cancel_backup_encryption(shell::Application& app, Request request) {
  const std::uint64_t number = number_request(app);
  serve_backup_command(
      app, std::move(request), no_arguments,
      [number](shell::Application& app, NoArguments&) -> Answered<void> {
        encryption_dispatch::cancel_backup_encryption(fetch_state<BackupSession>(app), number);
        return {};
      },
      nullptr, unfinished_null_answer());
}

void rotate_backup_passphrase(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_rotate_passphrase_request>(Secrets::withheld),
      [](shell::Application& app, dto::RotatePassphraseRequest& req) -> Answered<dto::RotateOutcomeDto> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::rotate_backup_passphrase(
              session, req.destination, std::move(req.current_passphrase), std::move(req.new_passphrase));
        });
      },
      dto::serialize_remembered_reply);
}

void unlock_backup_with_code(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_unlock_with_code_request>(Secrets::withheld),
      [](shell::Application& app, dto::UnlockWithCodeRequest& req) -> Answered<dto::UnlockOutcomeDto> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::unlock_backup_with_code(session, req.destination,
                                                              std::move(req.transcribed));
        });
      },
      dto::serialize_unlock_reply);
}

void rotate_backup_passphrase_with_code(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_rotate_with_code_request>(Secrets::withheld),
      [](shell::Application& app, dto::RotateWithCodeRequest& req) -> Answered<dto::RotateOutcomeDto> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::rotate_backup_passphrase_with_code(
              session, req.destination, std::move(req.transcribed), std::move(req.new_passphrase));
        });
      },
      dto::serialize_remembered_reply);
}

void check_backup_recovery_code(shell::Application& app, Request request) {
  serve_backup_command(
      app, std::move(request), req_argument<dto::decode_check_recovery_code_request>(Secrets::withheld),
      [](shell::Application& app, dto::CheckRecoveryCodeRequest& req) -> Answered<RecoveryCodeCheckDto> {
        return with_session(app, req.destination, [&](BackupSession& session) {
          return encryption_dispatch::check_backup_recovery_code(session, req.destination,
                                                                 std::move(req.transcribed));
        });
      },
      write_code_check);
}

constexpr std::array<WiredTask, 10> tasks{{
    {"unlock_backup_destination", unlock_backup_destination},
    {"backup_encryption_state", backup_encryption_state},
    {"forget_all_backup_keys", forget_all_backup_keys},
    {"begin_backup_encryption", begin_backup_encryption},
    {"confirm_backup_encryption", confirm_backup_encryption},
    {"cancel_backup_encryption", cancel_backup_encryption},
    {"rotate_backup_passphrase", rotate_backup_passphrase},
    {"unlock_backup_with_code", unlock_backup_with_code},
    {"rotate_backup_passphrase_with_code", rotate_backup_passphrase_with_code},
    {"check_backup_recovery_code", check_backup_recovery_code},
}};

}  // namespace

std::span<const WiredTask> backup_encryption_tasks() { return tasks; }

}  // namespace quillstow::commands
