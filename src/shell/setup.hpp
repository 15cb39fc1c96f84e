// `app::setup`: where the program keeps its own files, the audit trail there, the backup session,
// and the one line on standard error that says where the audit trail goes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillstow::app {

class App;

inline constexpr std::string_view app_identifier = "com.ferncroft.quillstow";

// Where setup reads the environment; tests replace the user database so no real home is touched.
struct SetupEnvironment {
  std::function<std::optional<std::string>(const char* name)> getenv;
  std::function<std::optional<std::filesystem::path>()> user_database_home;
  // The process's own environment and the system's user database.
  static SetupEnvironment process();
};

// `XDG_DATA_HOME` when non-empty and absolute, else `.local/share` in the home folder (`HOME`, or
// the user database), joined with the identifier; none when no home is known.
std::optional<std::filesystem::path> resolve_app_data_dir(const SetupEnvironment& env);

// The line written to standard error (with its line feed) for the logs folder in use, or none.
std::string audit_trail_line(const std::optional<std::filesystem::path>& logs_folder);

// Runs once on the main thread when the loop is ready; never fails.
void setup(App& app, const SetupEnvironment& env);

}  // namespace quillstow::app
