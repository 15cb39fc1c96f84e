// The engine's page processes of the window under test, found from outside the engine: ended as a
// crash ends them (SIGKILL), and waited for without turning the window's loop, so that what the
// window has not yet learnt about the end stays unlearnt meanwhile.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quillstow::test {

struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

inline std::optional<ProcessStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return stat;
}

// The live page processes of this program: the engine's web processes below it in the process tree
// (inside the engine's sandbox, below its bubblewrap helpers).
inline std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  const pid_t self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto stat = stat_of(pid);
    // The kernel keeps 15 characters of a program's name.
    if (!stat || stat->name != std::string("WebKitWebProcess").substr(0, 15) || stat->state == 'Z') continue;
    for (pid_t up = stat->parent; up > 1;) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
      const auto parent = stat_of(up);
      if (!parent) break;
      up = parent->parent;
    }
  }
  return found;
}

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
