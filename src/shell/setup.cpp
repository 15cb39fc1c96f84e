/*
 * Works out the program's data folder from the environment and hands it to the App, the backup
 * session and the audit sink in turn. The environment is reached through two replaceable
 * functions, and the user database is asked only when `HOME` gives nothing. Without any home the
 * folder is none, and setup still runs every step with that.
 */
#include "shell/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audit/audit_sink.hpp"
#include "backup_ops/session/backup_session.hpp"
#include "shell/app.hpp"

namespace quillstow::app {
namespace {

std::optional<std::filesystem::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // `sysconf` returns -1 when there is no fixed limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 with `found` null, so both are checked. The strings of `entry`
  // lie in `buffer`, so the path is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

SetupEnvironment SetupEnvironment::process() {
  return {[](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            return v ? std::optional<std::string>(v) : std::nullopt;
          },
          passwd_home};
}

std::optional<std::filesystem::path> resolve_app_data_dir(const SetupEnvironment& env) {
  std::filesystem::path data;
  // A relative value such as "data" is passed over and `HOME` decides.
  if (auto xdg = env.getenv("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    data = *xdg;
  } else {
    std::optional<std::filesystem::path> home;
    if (auto h = env.getenv("HOME"); h && !h->empty()) {
      home = *h;
    } else if (env.user_database_home) {
      home = env.user_database_home();
    }
    if (!home) return std::nullopt;
    data = *home / ".local" / "share";
  }
  return data / app_identifier;
}

std::string audit_trail_line(const std::optional<std::filesystem::path>& logs_folder) {
  if (!logs_folder) return "[quillstow] audit trail: stderr only \u2014 no writable app data directory\n";
  return "[quillstow] audit trail: " + logs_folder->string() + " (kept " +
         std::to_string(audit_sink::RETENTION_DAYS) + " days)\n";
}

void setup(App& app, const SetupEnvironment& env) {
  auto dir = resolve_app_data_dir(env);
  app.set_app_data_dir(dir);
  app.states().manage(backup_session::create(dir));
  const std::string line = audit_trail_line(audit_sink::install(dir));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quillstow::app
