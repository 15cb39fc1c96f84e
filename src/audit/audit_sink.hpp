// The process's one log subscriber and the audit day files it writes: one file per UTC day in
// the folder `logs`, kept for 30 days, or standard error alone when there is no usable folder.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audit/event.hpp"
#include "base/clock.hpp"
#include "base/unique_fd.hpp"

namespace quillstow::audit_sink {

namespace fs = std::filesystem;

// Day files dated before today minus this many days are deleted at start-up.
inline constexpr int RETENTION_DAYS = 30;

// The environment variable that sets how much reaches standard error: "trace", "debug", "info",
// "warn" or "error" (any case). Unset, the terminal shows WARN and ERROR when a day file keeps
// the record, and INFO up when standard error is all there is.
inline constexpr const char* TERMINAL_LEVEL_VARIABLE = "QS_LOG";

// The level `value` names, or `fallback` when it is null or names none.
audit::Level terminal_level(const char* value, audit::Level fallback);

// Installs the subscriber once per process: with the application data folder, lines from INFO
// up go to today's day file in its folder `logs`, whose path is returned, and those from the
// terminal level (above) up to standard error;
// without one (or when the folder or file cannot be made) to standard error alone, and
// nothing is returned. A second call installs nothing and returns nothing.
// `clock` stamps the lines and picks the day file; it must live as long as the process.
std::optional<fs::path> install(const std::optional<fs::path>& app_data_folder);
std::optional<fs::path> install(const std::optional<fs::path>& app_data_folder, const Clock& clock);

// Opens `audit-<date>.log` in `logs_folder` for appending, creating it with mode 0600.
// Any failure gives an invalid descriptor.
UniqueFd open_day_file(const fs::path& logs_folder, std::string_view date);

// The date text of the UTC day that `t` falls on, and the oldest date that retention keeps.
std::string date_text(TimePoint t);
std::string retention_cutoff(CivilDate today);

// Deletes the day files of `logs_folder` whose 10 date bytes sort before `cutoff`; failures
// (a listing that fails, an entry that cannot be deleted) are ignored.
void remove_expired_day_files(const fs::path& logs_folder, std::string_view cutoff);

// The writer of the day files: appends whole lines to the file of the current UTC date and
// moves to the next day's file with the first line written after midnight. Copies share one
// file and one lock; lines of different threads never interleave.
class DailyAuditFile {
 public:
  DailyAuditFile(fs::path logs_folder, std::string date, UniqueFd fd, const Clock& clock);

  // Writes one formatted line. Never fails as far as the caller can tell: a line that cannot
  // be written is dropped, and the full length is reported.
  std::size_t write(std::string_view line);

  const fs::path& logs_folder() const { return folder_; }

 private:
  struct State {
    std::mutex mu;
    std::string date;
    UniqueFd fd;
  };
  fs::path folder_;
  const Clock* clock_;
  std::shared_ptr<State> state_;
};

}  // namespace quillstow::audit_sink
