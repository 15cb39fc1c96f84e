// Every command task's arguments as data: which managed state, application handle and JSON
// arguments it takes, in order, and whether its body runs on a worker or the blocking pool.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillstow::commands {

enum class Arg : std::uint8_t {
  // managed state
  handle,     // NotebookHandle
  drop_list,  // DropEventAllowList
  in_flight,  // GetBlobBytesInFlight
  registry,   // ValidatedBundleRegistry
  watchdog,   // QuitWatchdog
  // the application handle
  app,
  // JSON arguments
  req,
  root,
  name,
  href,
  entry_id,
  destination_path,  // optional
  passphrase,
};

enum class Runs : std::uint8_t { worker, blocking };

struct TaskArguments {
  std::string_view command;
  std::span<const Arg> args;
  Runs runs;
};

// All 118 tasks, sorted by name.
std::span<const TaskArguments> task_table();
// The task of that exact name, or null.
const TaskArguments* find_task(std::string_view command);
// The argument's key as the frame's texts name it (`dropList`, `entryId`, ...).
std::string_view key_of(Arg arg);

inline bool is_state(Arg a) { return a <= Arg::watchdog; }

}  // namespace quillstow::commands
