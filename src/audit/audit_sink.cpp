#include "audit/audit_sink.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "audit/event.hpp"
#include "audit/line_format.hpp"
#include "base/file_ops.hpp"
#include "base/io_error.hpp"
#include "base/utf8.hpp"

namespace quillstow::audit_sink {
namespace {

constexpr std::int64_t kDayMicros = 86'400'000'000LL;

std::int64_t days_since_epoch(TimePoint t) {
  const std::int64_t us = t.time_since_epoch().count();
  return us / kDayMicros - ((us % kDayMicros != 0) && us < 0);
}

// Lines of different threads reach standard error whole, one after the other.
std::mutex& stderr_lock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

void write_stderr(std::string_view line) {
  std::lock_guard lock(stderr_lock());
  if (auto r = file_ops::write_all(STDERR_FILENO, line); !r) {
    const std::string report =
        "audit: could not write a log line to standard error: " + r.error().to_string() + "\n";
    (void)file_ops::write_all(STDERR_FILENO, report);
  }
}

// Lines at `terminal_min` and above go to standard error; the day file, when there is one,
// keeps every line from INFO up whatever the terminal shows.
class LineSubscriber final : public audit::Subscriber {
 public:
  LineSubscriber(const Clock& clock, bool colours, std::optional<DailyAuditFile> file,
                 audit::Level terminal_min)
      : clock_(clock), colours_(colours), file_(std::move(file)), terminal_min_(terminal_min) {}

  audit::Level min_level() const override { return std::min(audit::Level::Info, terminal_min_); }

  void on_event(const audit::Event& event) override {
    const bool to_terminal = event.level >= terminal_min_;
    const bool to_file = file_ && event.level >= audit::Level::Info;
    if (!to_terminal && !to_file) return;
    std::string line;
    line.reserve(256);
    audit::format_line(line, event, clock_.now(), colours_);
    // Standard error first, and its lock released before the day file's is taken.
    if (to_terminal) write_stderr(line);
    if (to_file) file_->write(line);
  }

 private:
  const Clock& clock_;
  bool colours_;
  std::optional<DailyAuditFile> file_;
  audit::Level terminal_min_;
};

bool colours_wanted() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0';
}

void install_stderr_only(const Clock& clock) {
  // With no day file standard error is the only record, so it shows INFO unless asked otherwise.
  const audit::Level terminal = terminal_level(std::getenv(TERMINAL_LEVEL_VARIABLE), audit::Level::Info);
  audit::set_global_subscriber(
      std::make_unique<LineSubscriber>(clock, colours_wanted(), std::nullopt, terminal));
  audit::connect_log_records(std::min(audit::Level::Info, terminal));
}

}  // namespace

audit::Level terminal_level(const char* value, audit::Level fallback) {
  if (value == nullptr) return fallback;
  std::string word(value);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "trace") return audit::Level::Trace;
  if (word == "debug") return audit::Level::Debug;
  if (word == "info") return audit::Level::Info;
  if (word == "warn" || word == "warning") return audit::Level::Warn;
  if (word == "error") return audit::Level::Error;
  return fallback;
}

std::string date_text(TimePoint t) { return format_date(civil_from_days(days_since_epoch(t))); }

std::string retention_cutoff(CivilDate today) {
  return format_date(civil_from_days(days_from_civil(today) - RETENTION_DAYS));
}

UniqueFd open_day_file(const fs::path& logs_folder, std::string_view date) {
  if (logs_folder.native().find('\0') != std::string::npos || date.find('\0') != std::string_view::npos) {
    return UniqueFd();
  }
  std::string name = "audit-";
  name.append(date);
  name.append(".log");
  const fs::path path = logs_folder / name;
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

void remove_expired_day_files(const fs::path& logs_folder, std::string_view cutoff) {
  DIR* dir = ::opendir(logs_folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() != 20 || !name.starts_with("audit-") || !name.ends_with(".log") ||
        !utf8::is_valid(name)) {
      continue;
    }
    // Only the bytes are compared: they need not form a date, and a folder of such a name
    // simply fails to unlink and stays.
    if (name.substr(6, 10) < cutoff) (void)::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

DailyAuditFile::DailyAuditFile(fs::path logs_folder, std::string date, UniqueFd fd, const Clock& clock)
    : folder_(std::move(logs_folder)), clock_(&clock), state_(std::make_shared<State>()) {
  state_->date = std::move(date);
  state_->fd = std::move(fd);
}

std::size_t DailyAuditFile::write(std::string_view line) {
  std::lock_guard lock(state_->mu);
  // The file follows the date of the write, not of the event: the first line written after
  // midnight UTC opens the new day's file.
  std::string today = date_text(clock_->now());
  if (today != state_->date) {
    // A failed open leaves no descriptor; that day's lines reach standard error only and the
    // next date change tries again.
    state_->fd = open_day_file(folder_, today);
    state_->date = std::move(today);
  }
  if (!line.empty() && state_->fd) {
    std::size_t off = 0;
    while (off < line.size()) {
      const ssize_t n = ::write(state_->fd.get(), line.data() + off, line.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  return line.size();
}

std::optional<fs::path> install(const std::optional<fs::path>& app_data_folder) {
  return install(app_data_folder, Clock::system());
}

std::optional<fs::path> install(const std::optional<fs::path>& app_data_folder, const Clock& clock) {
  if (!app_data_folder) {
    install_stderr_only(clock);
    return std::nullopt;
  }
  fs::path logs = *app_data_folder / "logs";
  if (!file_ops::create_dirs(logs, 0777)) {
    install_stderr_only(clock);
    return std::nullopt;
  }

  const CivilDate today = civil_from_days(days_since_epoch(clock.now()));
  remove_expired_day_files(logs, retention_cutoff(today));

  std::string date = date_text(clock.now());
  UniqueFd fd = open_day_file(logs, date);
  if (!fd) {
    install_stderr_only(clock);
    return std::nullopt;
  }

  // The day file is the record; the terminal shows warnings and errors unless asked for more.
  const audit::Level terminal = terminal_level(std::getenv(TERMINAL_LEVEL_VARIABLE), audit::Level::Warn);
  auto subscriber = std::make_unique<LineSubscriber>(
      clock, false, DailyAuditFile(logs, std::move(date), std::move(fd), clock), terminal);
  // An earlier installation wins; the refused subscriber goes away with its newly opened file.
  if (!audit::set_global_subscriber(std::move(subscriber))) return std::nullopt;
  if (!audit::connect_log_records(std::min(audit::Level::Info, terminal))) return std::nullopt;
  return logs;
}

}  // namespace quillstow::audit_sink
