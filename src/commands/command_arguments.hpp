// What a command takes, in the order its frame takes it: managed state by key, the application
// handle and its JSON arguments; and where its body runs.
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
  // the request's place in the arrival order (`NotebookArrivals::Turn`), for a body that waits
  // for the notebook commands that arrived before it; worker rows only
  turn,
  // JSON arguments
  req,
  root,
  name,
  href,
  entry_id,
  destination_path,  // optional
  passphrase,
};

// `worker`: the task's own worker thread; `blocking`: the body is handed on to the blocking pool;
// `in_place`: answered on the main thread as the request arrives, never queued behind a task.
enum class Runs : std::uint8_t { worker, blocking, in_place };

// The argument's key as the frame's texts name it (`dropList`, `entryId`, ...).
std::string_view key_of(Arg arg);

constexpr bool is_state(Arg a) { return a <= Arg::watchdog; }

}  // namespace quillstow::commands
