#include "appdata/on_disk.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_ops.hpp"
#include "base/unique_fd.hpp"
#include "json/record.hpp"

namespace quillstow::on_disk {

const ErrorFamily kSettingsErrors{
    [](std::uint32_t observed, std::uint32_t supported) -> FileServiceError {
      return fse::SettingsFutureSchema{observed, supported};
    },
    [](std::string reason) -> FileServiceError { return fse::SettingsMalformed{std::move(reason)}; },
    [](std::string op, IoError source) -> FileServiceError {
      return fse::SettingsIo{std::move(op), std::move(source)};
    },
};

const ErrorFamily kCatalogErrors{
    [](std::uint32_t observed, std::uint32_t supported) -> FileServiceError {
      return fse::CatalogFutureSchema{observed, supported};
    },
    [](std::string reason) -> FileServiceError { return fse::CatalogMalformed{std::move(reason)}; },
    [](std::string op, IoError source) -> FileServiceError {
      return fse::CatalogIo{std::move(op), std::move(source)};
    },
};

namespace {

const json::RecordCodec<Envelope>& envelope_codec() {
  static const json::RecordCodec<Envelope> c(
      "OnDisk", {
                    json::required("schema_version", &Envelope::schema_version, json::u32()),
                    json::required("payload", &Envelope::payload, json::any_value()),
                });
  return c;
}

// Name of a temporary file that the atomic write makes for `file_name`:
// "." + file name + ".tmp-" + 16 hexadecimal digits.
bool is_temp_of(std::string_view entry, std::string_view file_name) {
  const std::string prefix = "." + std::string(file_name) + ".tmp-";
  if (entry.size() != prefix.size() + 16 || !entry.starts_with(prefix)) return false;
  for (char c : entry.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A writer killed between creating its temporary file and renaming it cannot remove the file
// itself. Writers of one folder hold an exclusive lock on the folder while they write, so a
// temporary file of this name found under that lock belongs to no live writer and is removed.
void sweep_stale_temps(int dir_fd, const fs::path& folder, std::string_view file_name) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_temp_of(name, file_name)) ::unlinkat(dir_fd, name.c_str(), 0);
  }
}

}  // namespace

namespace detail {

std::expected<std::optional<json::Value>, FileServiceError> read_payload(const fs::path& path,
                                                                         const ErrorFamily& errors) {
  auto bytes = file_ops::read_regular_file(path);
  if (!bytes) return std::unexpected(errors.io("read", bytes.error()));
  if (!*bytes || (*bytes)->empty()) return std::nullopt;

  auto envelope = json::decode_text(envelope_codec(), **bytes);
  if (!envelope) return std::unexpected(errors.malformed("envelope parse: " + envelope.error().to_string()));
  if (envelope->schema_version == 0)
    return std::unexpected(errors.malformed("schema_version 0 is not a valid version"));
  if (envelope->schema_version > kMaxKnownVersion)
    return std::unexpected(errors.future_schema(envelope->schema_version, kMaxKnownVersion));
  return std::move(envelope->payload);
}

std::expected<void, FileServiceError> replace_file(const fs::path& folder, std::string_view file_name,
                                                   std::string_view text, const ErrorFamily& errors) {
  if (auto r = file_ops::create_dirs(folder, 0777); !r)
    return std::unexpected(errors.io("create_dir", r.error()));
  ::chmod(folder.c_str(), 0700);  // the folder itself, on every write; a failure changes nothing else

  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && ::flock(dir.get(), LOCK_EX) == 0) sweep_stale_temps(dir.get(), folder, file_name);

  const fs::path target = folder / file_name;
  file_ops::AtomicWriteOptions opts;
  opts.file_mode = 0600;
  opts.create_parent = false;
  auto written = file_ops::write_atomic(target, text, opts);
  if (!written) {
    // The folder sync after the rename is the one step whose failure does not fail the
    // write: the new file is in place.
    if (written.error().step == "persist") {
      auto now = file_ops::read_regular_file(target);
      if (now && *now && **now == text) return {};
    }
    return std::unexpected(errors.io(std::string(written.error().step), written.error().error));
  }
  return {};
}

}  // namespace detail

}  // namespace quillstow::on_disk
