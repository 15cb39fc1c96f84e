/*
 * Copies two environment variables into the HTTP agent options of the app's backup session; with
 * neither set, or no session among the app's states, it changes nothing.
 */
#include "shell/stand_in_seams.hpp"

#include <cstdlib>
#include <string_view>

#include "backup_ops/session/backup_session.hpp"

namespace quillstow::test {

void set_stand_in_seams(app::App& app) {
  const char* ca = std::getenv("QS_TEST_EXTRA_CA");
  const char* hosts = std::getenv("QS_TEST_LOOPBACK_HOSTS");
  if (!ca && !hosts) return;
  auto* session = app.states().get<BackupSession>();
  if (!session) return;
  backup::transport::HttpAgentOptions& seams = session->options.http_agent;
  if (ca) seams.extra_ca_file = ca;
  // Empty names are skipped: "a,,b" adds "a" and "b", and the piece without a comma ends the loop.
  for (std::string_view rest = hosts ? hosts : ""; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (!name.empty()) seams.loopback_hosts.emplace_back(name);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
}

}  // namespace quillstow::test
