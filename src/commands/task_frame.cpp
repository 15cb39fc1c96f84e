#include "commands/task_frame.hpp"

#include "commands/quit_watchdog.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/bundle_registry.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::commands {
namespace {

template <class T>
std::expected<void, std::string> has_state(shell::Application& app, std::string_view key,
                                           std::string_view command) {
  auto taken = take_state<T>(app, key, command);
  if (!taken) return std::unexpected(std::move(taken.error()));
  return {};
}

std::expected<void, std::string> take_one(shell::Application& app, Arg arg, std::string_view command,
                                          const command_dto::ArgumentPayload& payload) {
  const std::string_view key = key_of(arg);
  switch (arg) {
    case Arg::handle:
      return has_state<NotebookHandle>(app, key, command);
    case Arg::drop_list:
      return has_state<DropEventAllowList>(app, key, command);
    case Arg::in_flight:
      return has_state<GetBlobBytesInFlight>(app, key, command);
    case Arg::registry:
      return has_state<ValidatedBundleRegistry>(app, key, command);
    case Arg::watchdog:
      return has_state<QuitWatchdog>(app, key, command);
    case Arg::app:
      return {};
    case Arg::req: {
      auto taken = command_dto::take_argument(payload, key, command);
      if (!taken) return std::unexpected(command_dto::argument_error(key, command, taken.error()));
      return {};
    }
    case Arg::destination_path: {
      auto taken = command_dto::decode_optional_argument(payload, key, command, command_dto::decode_text);
      if (!taken) return std::unexpected(std::move(taken.error()));
      return {};
    }
    case Arg::root:
    case Arg::name:
    case Arg::href:
    case Arg::entry_id:
    case Arg::passphrase: {
      auto taken = command_dto::decode_argument(payload, key, command, command_dto::decode_text);
      if (!taken) return std::unexpected(std::move(taken.error()));
      return {};
    }
  }
  return {};
}

}  // namespace

std::string state_not_managed(std::string_view key, std::string_view command) {
  std::string text = "state not managed for field `";
  text.append(key).append("` on command `").append(command);
  text += "`. You must call `.manage()` before using this command";
  return text;
}

std::string not_built_yet(std::string_view command) {
  std::string text = "command ";
  text.append(command).append(" is not built yet");
  return text;
}

std::expected<void, std::string> take_arguments(shell::Application& app, const TaskArguments& task,
                                                const command_dto::ArgumentPayload& payload) {
  for (Arg arg : task.args) {
    if (auto taken = take_one(app, arg, task.command, payload); !taken) return taken;
  }
  return {};
}

void run_unbuilt(shell::Application& app, const TaskArguments& task, Request request) {
  if (auto taken = take_arguments(app, task, request.payload); !taken) {
    request.reply.fail(taken.error());
    return;
  }
  request.reply.fail(not_built_yet(task.command));
}

}  // namespace quillstow::commands
