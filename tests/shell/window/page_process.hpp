// The engine's page processes of the window under test, found from outside the engine: ended as a
// crash ends them (SIGKILL), and waited for without turning the window's loop, so that what the
// window has not yet learnt about the end stays unlearnt meanwhile.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

#include "shell/webview/page_process_watch.hpp"

namespace quillstow::test {

// The live page processes of this program, found as the window finds the ones it watches.
using app::page_processes;

// Ends the page's process as a crash ends it; false when there was none to end.
inline bool kill_page_process() {
  const auto pids = page_processes();
  for (const pid_t pid : pids) kill(pid, SIGKILL);
  return !pids.empty();
}

// Ends the page's process and returns once it has ended, without turning the window's loop: the
// engine has not told the window yet. False when there was none to end or it could not be watched.
inline bool kill_page_process_and_wait() {
  std::vector<int> watched;
  for (const pid_t pid : page_processes()) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) watched.push_back(fd);
  }
  bool ended = !watched.empty();
  for (const int fd : watched)
    ended = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0 && ended;
  for (const int fd : watched) {
    pollfd gone{fd, POLLIN, 0};
    ended = ::poll(&gone, 1, 60'000) == 1 && ended;  // bounded: a kill takes effect at once
    ::close(fd);
  }
  return ended;
}

}  // namespace quillstow::test
