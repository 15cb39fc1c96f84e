#include "shell/webview/page_process_watch.hpp"

#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace quillstow::app {
namespace {

struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name is between the first "(" and the last ")": it may hold either.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat stat;
  stat.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  rest >> stat.state >> stat.parent;
  return stat;
}

// The kernel keeps 15 characters of a program's name.
bool is_page_process(const ProcessStat& stat) {
  return stat.name == std::string_view("WebKitWebProcess").substr(0, 15) && stat.state != 'Z' &&
         stat.state != 'X';
}

bool below(pid_t parent, pid_t ancestor) {
  for (pid_t up = parent; up > 1;) {
    if (up == ancestor) return true;
    const auto stat = stat_of(up);
    if (!stat) return false;
    up = stat->parent;
  }
  return false;
}

}  // namespace

std::vector<pid_t> page_processes() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto stat = stat_of(pid);
    if (stat && is_page_process(*stat) && below(stat->parent, self)) found.push_back(pid);
  }
  return found;
}

struct PageProcessWatch::Watched {
  PageProcessWatch* owner;
  pid_t pid;
  int fd;
  guint source;
};

PageProcessWatch::~PageProcessWatch() {
  for (auto& [pid, watched] : watched_) g_source_remove(watched->source);  // closes and frees it
}

void PageProcessWatch::watch_new() {
  for (const pid_t pid : page_processes()) {
    if (watched_.contains(pid)) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // gone already, or a kernel without pidfds: the engine's report stays
    // The id may have passed to another process between the listing and the opening; the pidfd
    // holds the one it names from now on.
    const auto stat = stat_of(pid);
    if (!stat || !is_page_process(*stat)) {
      ::close(fd);
      continue;
    }
    auto* watched = new Watched{this, pid, fd, 0};
    watched->source = g_unix_fd_add_full(
        G_PRIORITY_HIGH, fd, G_IO_IN, &PageProcessWatch::on_ended, watched, +[](gpointer data) {
          auto* w = static_cast<Watched*>(data);
          ::close(w->fd);
          delete w;
        });
    watched_[pid] = watched;
  }
}

gboolean PageProcessWatch::on_ended(gint, GIOCondition, gpointer data) {
  auto* watched = static_cast<Watched*>(data);
  PageProcessWatch* owner = watched->owner;
  owner->watched_.erase(watched->pid);
  owner->ended_();
  return G_SOURCE_REMOVE;
}

}  // namespace quillstow::app
