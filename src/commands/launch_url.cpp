// Each launcher is started with posix_spawnp and its exit awaited: the URL never meets a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <string>

#include "commands/application.hpp"

extern char** environ;

namespace quillstow::commands {

std::expected<void, std::string> launch_url(std::string_view url) {
  // A null second entry means the launcher takes the link as its first argument.
  static constexpr std::array<std::array<const char*, 2>, 4> launchers{
      {{"xdg-open", nullptr}, {"gio", "open"}, {"gnome-open", nullptr}, {"kde-open", nullptr}}};
  // The copy guarantees the terminating null that a string_view does not promise.
  const std::string target(url);
  std::string last = "no link opener found";
  for (const auto& l : launchers) {
    // Zeroed, with one slot more than the longest case: gio, open, link, null.
    std::array<char*, 4> argv{};
    std::size_t n = 0;
    argv[n++] = const_cast<char*>(l[0]);
    if (l[1]) argv[n++] = const_cast<char*>(l[1]);
    argv[n++] = const_cast<char*>(target.c_str());
    pid_t pid = 0;
    // A launcher that cannot be started is passed over and leaves the message as it was.
    if (int rc = posix_spawnp(&pid, l[0], nullptr, nullptr, argv.data(), environ); rc != 0) continue;
    int status = 0;
    // A wait interrupted by a signal is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    last = std::string(l[0]) + " failed to open the link";
  }
  return std::unexpected(last);
}

}  // namespace quillstow::commands
