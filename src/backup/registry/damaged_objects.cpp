#include "backup/registry/damaged_objects.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "appdata/on_disk.hpp"
#include "file_errors/backup_errors.hpp"
#include "json/containers.hpp"
#include "json/record.hpp"

namespace quillstow::backup::damaged_objects {
namespace {

constexpr std::string_view kFileName = "backup-damaged-objects.json";

struct DamagedAt {
  std::string destination_id;
  std::vector<std::string> objects;  // sorted, distinct
  friend bool operator==(const DamagedAt&, const DamagedAt&) = default;
};

struct DamagedPayload {
  std::vector<DamagedAt> destinations;  // least recently changed first
  friend bool operator==(const DamagedPayload&, const DamagedPayload&) = default;
};

const json::RecordCodec<DamagedAt>& damaged_at_codec() {
  static const json::ListCodec<std::string> names(json::text());
  static const json::RecordCodec<DamagedAt> c(
      "DamagedAt", {
                       json::required("destination_id", &DamagedAt::destination_id, json::text()),
                       json::defaulted("objects", &DamagedAt::objects, names),
                   });
  return c;
}

const json::RecordCodec<DamagedPayload>& payload_codec() {
  static const json::ListCodec<DamagedAt> list(damaged_at_codec());
  static const json::RecordCodec<DamagedPayload> c(
      "DamagedPayload", {
                            json::defaulted("destinations", &DamagedPayload::destinations, list),
                        });
  return c;
}

DamagedPayload empty_payload() { return {}; }

std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

// Held across a read, its change and its write, so that two restores or a restore and a backup
// of this process never undo each other's change.
std::mutex& change_lock() {
  static std::mutex m;
  return m;
}

const on_disk::Kind<DamagedPayload>& kind() {
  static const on_disk::Kind<DamagedPayload> k{payload_codec(), empty_payload, on_disk::kSettingsErrors,
                                               write_lock()};
  return k;
}

std::expected<void, FileServiceError> store(const fs::path& app_data, const DamagedPayload& payload) {
  return on_disk::write(app_data / "quillstow", kFileName, kind(), payload);
}

}  // namespace

fs::path path(const fs::path& app_data) { return app_data / "quillstow" / kFileName; }

ObjectNames remembered(const fs::path& app_data, std::string_view destination_id) {
  if (app_data.empty() || destination_id.empty()) return {};
  std::lock_guard lock(change_lock());
  auto payload = on_disk::read(path(app_data), kind());
  if (!payload) return {};
  for (const DamagedAt& at : payload->destinations)
    if (at.destination_id == destination_id) return ObjectNames(at.objects.begin(), at.objects.end());
  return {};
}

std::expected<void, FileServiceError> remember(const fs::path& app_data, std::string_view destination_id,
                                               std::span<const std::string> names) {
  if (app_data.empty())
    return std::unexpected(fse::BackupIo{"remember", "this computer has no application data folder"});
  if (destination_id.empty())
    return std::unexpected(fse::BackupIo{"remember", "the destination has no identity marker"});
  if (names.empty()) return {};
  std::lock_guard lock(change_lock());
  auto payload = on_disk::read(path(app_data), kind());
  if (!payload) {
    if (!payload.error().is<fse::SettingsMalformed>()) return std::unexpected(payload.error());
    payload = empty_payload();
  }
  auto& list = payload->destinations;
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const DamagedAt& at) { return at.destination_id == destination_id; });
  DamagedAt at{std::string(destination_id), {}};
  if (found != list.end()) {
    at = std::move(*found);
    list.erase(found);
  }
  ObjectNames merged(at.objects.begin(), at.objects.end());
  merged.insert(names.begin(), names.end());
  at.objects.assign(merged.begin(), merged.end());
  if (at.objects.size() > kMaxNames) at.objects.resize(kMaxNames);
  list.push_back(std::move(at));
  if (list.size() > kMaxDestinations) list.erase(list.begin(), list.end() - kMaxDestinations);
  return store(app_data, *payload);
}

void forget(const fs::path& app_data, std::string_view destination_id, std::span<const std::string> names) {
  if (app_data.empty() || destination_id.empty() || names.empty()) return;
  std::lock_guard lock(change_lock());
  auto payload = on_disk::read(path(app_data), kind());
  if (!payload) return;
  auto& list = payload->destinations;
  auto found = std::find_if(list.begin(), list.end(),
                            [&](const DamagedAt& at) { return at.destination_id == destination_id; });
  if (found == list.end()) return;
  const ObjectNames gone(names.begin(), names.end());
  const std::size_t before = found->objects.size();
  std::erase_if(found->objects, [&](const std::string& name) { return gone.contains(name); });
  if (found->objects.size() == before) return;
  if (found->objects.empty()) list.erase(found);
  (void)store(app_data, *payload);
}

}  // namespace quillstow::backup::damaged_objects
