/*
 * Loads the saved destinations from a JSON file and replaces that file as a whole. Reading goes in
 * stages: the schema version, then the raw text of each array element, then each element decoded
 * on its own. A bad row is therefore skipped and counted, while a broken outer object fails the
 * whole read. The same member walker serves all three stages. Writing first reads the file already
 * there and stops if that fails, so a registry that is damaged or of a newer version is not
 * overwritten.
 */
#include "backup/registry/registry_file.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "appdata/on_disk.hpp"
#include "base/file_ops.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace quillstow::registry {

namespace {

constexpr std::string_view kFileName = "backup-destinations.json";

std::mutex& write_lock() {
  // Created on first use and shared by every write in this process; it does not hold back other
  // processes.
  static std::mutex m;
  return m;
}

FileServiceError unreadable(fse::RegistryFault fault) { return fse::BackupRegistryUnreadable{fault}; }

// Walks the members of the top-level object, handing each member's name to `on_member`, which
// reads or skips the value and answers false to stop. False when the text is not one object.
template <class F>
bool each_member(json::Reader& in, F&& on_member) {
  const auto c = in.peek_non_white();
  if (!c || *c != '{' || !in.enter()) return false;
  bool first = true;
  std::string key;
  for (;;) {
    // The result has two layers: no value means malformed text, and a false value means the object
    // has ended.
    auto more = in.next_key(first, key);
    if (!more) return false;
    if (!*more) break;
    if (!in.object_colon()) return false;
    if (!on_member(key)) return false;
  }
  if (!in.end_object()) return false;
  in.leave();
  // Anything but white space after the closing brace fails the walk, even though every member was
  // already handed out.
  return in.end_of_text().has_value();
}

// The texts of the elements of `destinations`, read alone with every other member skipped.
std::optional<std::vector<std::string_view>> read_row_texts(std::string_view text) {
  json::Reader in(text);
  std::optional<std::vector<std::string_view>> rows;
  const bool ok = each_member(in, [&](const std::string& key) {
    if (key != "destinations") return in.skip_value().has_value();
    // A second `destinations` member fails the walk instead of one of the two being chosen.
    if (rows) return false;
    const auto c = in.peek_non_white();
    if (!c || *c != '[' || !in.enter()) return false;
    rows.emplace();
    bool first = true;
    for (;;) {
      auto more = in.next_element(first);
      if (!more) return false;
      if (!*more) break;
      // Called for its effect on the position, so that the offset taken next is where the element
      // itself starts.
      in.peek_non_white();
      const std::size_t start = in.offset();
      if (!in.skip_value()) return false;
      // These are views into `text`, not copies, so the text must outlive the rows.
      rows->push_back(text.substr(start, in.offset() - start));
    }
    if (!in.end_array()) return false;
    in.leave();
    return true;
  });
  // An empty array answers an empty list; a missing `destinations` member answers nullopt, which
  // the read reports as malformed.
  if (!ok || !rows) return std::nullopt;
  return rows;
}

// A member's value read whole, with how often the member appeared.
struct Seen {
  int count = 0;
  json::Value value;
};

std::optional<std::string> string_of(const Seen& s) {
  // A missing, repeated or non-string member all give nullopt, so callers need only one test.
  if (s.count != 1 || !s.value.is_string()) return std::nullopt;
  return s.value.as_string();
}

// The member names and kind words here must stay in step with what decode_row looks for, or saved
// rows would be skipped at the next read.
void write_row(json::Writer& w, const RegistryEntry& row) {
  w.begin_object();
  w.key("id");
  w.string(row.id);
  w.key("nickname");
  w.string(row.nickname);
  if (const auto* host = std::get_if<StoredAddress::Host>(&row.address.value)) {
    w.key("kind");
    w.string("host");
    w.key("address");
    w.string(host->address);
    w.key("fingerprint");
    w.string(host->fingerprint);
  } else {
    const auto& os = std::get<StoredAddress::ObjectStore>(row.address.value);
    w.key("kind");
    w.string("object-store");
    w.key("bucket");
    w.string(os.bucket);
    w.key("region");
    w.string(os.region);
    w.key("host");
    w.string(os.host);
    w.key("addressing");
    records::addressing_codec().write(w, os.addressing);
  }
  if (row.cached_destination_id) {
    w.key("cached_destination_id");
    w.string(*row.cached_destination_id);
  }
  w.end_object();
}

std::string op_of_step(std::string_view step) {
  if (step == "create_dir") return "create the registry directory";
  if (step == "tempfile") return "create the registry temp file";
  if (step == "write_tmp") return "write the registry";
  if (step == "fsync_tmp") return "flush the registry";
  // Any step not named above gets this text, the final rename included.
  return "persist the registry";
}

const on_disk::ErrorFamily kRegistryWriteErrors{
    [](std::uint32_t, std::uint32_t) -> FileServiceError {
      return unreadable(fse::RegistryFault::FutureSchema);
    },
    [](std::string reason) -> FileServiceError { return fse::SettingsMalformed{std::move(reason)}; },
    [](std::string step, IoError source) -> FileServiceError {
      return fse::SettingsIo{op_of_step(step), std::move(source)};
    },
};

}  // namespace

fs::path path(const fs::path& app_data) { return app_data / "quillstow" / kFileName; }

std::optional<std::uint32_t> read_envelope_version(std::string_view text) {
  json::Reader in(text);
  std::optional<std::uint32_t> version;
  const bool ok = each_member(in, [&](const std::string& key) {
    if (key != "schema_version") return in.skip_value().has_value();
    // A repeated version is refused, so a file cannot state two.
    if (version) return false;
    auto v = json::u32().read(in);
    if (!v) return false;
    version = *v;
    return true;
  });
  if (!ok) return std::nullopt;
  return version;
}

std::optional<RegistryEntry> decode_row(std::string_view element, bool v1) {
  // Members are collected first: which address members count depends on `kind`, which may
  // come last. Members of no interest are skipped unread, whatever their depth.
  static constexpr std::array<std::string_view, 10> kNames = {
      "id",   "nickname",  "cached_destination_id", "kind", "address", "fingerprint", "bucket", "region",
      "host", "addressing"};
  std::map<std::string_view, Seen> seen;
  json::Reader in(element);
  const bool ok = each_member(in, [&](const std::string& key) {
    const auto name = std::ranges::find(kNames, key);
    // In version 1 rows `kind` is passed over like an unknown member, and the row is always
    // decoded as an object store.
    if (name == kNames.end() || (v1 && *name == "kind")) return in.skip_value().has_value();
    auto v = in.read_value();
    if (!v) return false;
    // Keyed by the view from kNames, which lasts, and not by `key`, whose buffer is reused for the
    // next member.
    Seen& s = seen[*name];
    // Only the first value is kept, but the count goes on rising so that a repeat can be refused
    // later.
    if (++s.count == 1) s.value = std::move(*v);
    return true;
  });
  if (!ok) return std::nullopt;

  RegistryEntry row;
  auto id = string_of(seen["id"]);
  auto nickname = string_of(seen["nickname"]);
  if (!id || !nickname) return std::nullopt;
  row.id = std::move(*id);
  row.nickname = std::move(*nickname);
  // The identity is optional: missing or null means none, while a repeat or another type rejects
  // the row. Later lookups may insert into the map without invalidating this reference.
  const Seen& cached = seen["cached_destination_id"];
  if (cached.count > 1) return std::nullopt;
  if (cached.count == 1 && !cached.value.is_null()) {
    if (!cached.value.is_string()) return std::nullopt;
    row.cached_destination_id = cached.value.as_string();
  }

  bool host_row = false;
  if (!v1) {
    auto kind = string_of(seen["kind"]);
    if (!kind) return std::nullopt;
    auto k = records::read_destination_kind(*kind);
    if (!k) return std::nullopt;
    host_row = *k == records::DestinationKind::Host;
  }
  if (host_row) {
    auto address = string_of(seen["address"]);
    auto fingerprint = string_of(seen["fingerprint"]);
    if (!address || !fingerprint) return std::nullopt;
    row.address.value = StoredAddress::Host{std::move(*address), std::move(*fingerprint)};
    return row;
  }
  auto bucket = string_of(seen["bucket"]);
  auto region = string_of(seen["region"]);
  auto host = string_of(seen["host"]);
  const Seen& addressing = seen["addressing"];
  if (!bucket || !region || !host || addressing.count != 1) return std::nullopt;
  auto mode = records::read_addressing(addressing.value);
  if (!mode) return std::nullopt;
  row.address.value =
      StoredAddress::ObjectStore{std::move(*bucket), std::move(*region), std::move(*host), *mode};
  return row;
}

std::expected<DestinationRegistry, FileServiceError> read(const fs::path& file) {
  auto bytes = file_ops::read_regular_file(file);
  if (!bytes) return std::unexpected(unreadable(fse::RegistryFault::Io));
  DestinationRegistry out;
  // No content counts as an empty registry, not a failure, which also lets the first write pass
  // its check.
  if (!*bytes || (*bytes)->empty()) return out;
  const std::string& text = **bytes;

  const auto version = read_envelope_version(text);
  if (!version || *version == 0) return std::unexpected(unreadable(fse::RegistryFault::Malformed));
  if (*version > kSchemaVersion) return std::unexpected(unreadable(fse::RegistryFault::FutureSchema));

  const auto rows = read_row_texts(text);
  if (!rows) return std::unexpected(unreadable(fse::RegistryFault::Malformed));
  for (std::string_view element : *rows) {
    auto row = decode_row(element, *version == 1);
    // Blank ids and nicknames are refused here because decode_row checks only that the members are
    // strings.
    if (!row || trim_white_space(row->id).empty() || trim_white_space(row->nickname).empty() ||
        !entry_settings_present(row->address)) {
      ++out.skipped_rows;
      continue;
    }
    // The limit counts kept rows, so bad rows use up no place: after 64 good ones, each further
    // good row is counted as skipped.
    if (out.destinations.size() == kMaxEntries) {
      ++out.skipped_rows;
      continue;
    }
    out.destinations.push_back(std::move(*row));
  }
  return out;
}

std::expected<void, FileServiceError> write(const fs::path& app_data,
                                            const std::vector<RegistryEntry>& rows) {
  const fs::path file = path(app_data);
  // Held until the function returns, so no other write in this process can come between the check
  // of the old file and its replacement.
  std::lock_guard lock(write_lock());
  if (auto existing = read(file); !existing) return std::unexpected(existing.error());

  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(kSchemaVersion);
  w.key("destinations");
  w.begin_array();
  // Stops at the same limit the read applies, so the file never holds more rows than would be
  // kept.
  for (std::size_t i = 0; i < rows.size() && i < kMaxEntries; ++i) write_row(w, rows[i]);
  w.end_array();
  w.end_object();
  // The shared replacement also syncs the folder after the rename, so a saved destination
  // survives a power cut; a failure of that last sync does not fail the write.
  return on_disk::detail::replace_file(file.parent_path(), kFileName, w.text(), kRegistryWriteErrors);
}

}  // namespace quillstow::registry
