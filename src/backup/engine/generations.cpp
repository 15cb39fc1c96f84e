#include "backup/engine/generations.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "audit/audit_emit.hpp"
#include "backup/engine/manifest_memory.hpp"
#include "backup/engine/manifest_transfer.hpp"
#include "backup/engine/withdrawal.hpp"
#include "backup/format/saturating.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "backup/transport/filesystem_transport.hpp"
#include "backup/transport/run_journal.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::backup::engine {
namespace {

constexpr std::string_view kGenerationsPrefix = "generations";

// A listed manifest key's generation id: the folder name lowered when it is a UUID in one of
// its four text forms, nothing otherwise ("legacy" is not a folder name a generation can have).
GenerationId listed_generation(std::string_view key) {
  const auto folder = destination::generation_id_from_manifest_key(key);
  if (!folder) return std::nullopt;
  auto id = destination::parse_generation_id(*folder);
  if (!id) return std::nullopt;
  return std::move(*id);
}

bool generation_order(const GenerationId& a, const GenerationId& b) { return a < b; }

// How far a manifest's creation time may lie before its generation id's time. A run makes its
// id when it starts and stamps the manifest when it ends, both from the system clock; only a
// clock set back in between (by hand, or a time zone corrected after boot) puts the stamp
// earlier, and a day's slack covers every such step short of a clock set wrong by more.
constexpr std::int64_t kClockSlackSecs = 86400;

// The Unix seconds a version-7 generation id was made at, or nothing for an id of another
// version (or none). The id arrives lowered, in any of the four UUID text forms.
std::optional<std::int64_t> id_seconds(const GenerationId& id) {
  if (!id) return std::nullopt;
  std::string_view text = *id;
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  std::string hex;
  for (const char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) hex.push_back(c);
  if (hex.size() != 32 || hex[12] != '7') return std::nullopt;
  std::uint64_t ms = 0;
  for (std::size_t i = 0; i < 12; ++i)
    ms = ms * 16 + static_cast<std::uint64_t>(hex[i] <= '9' ? hex[i] - '0' : hex[i] - 'a' + 10);
  return static_cast<std::int64_t>(ms / 1000);
}

// Nothing in a stored manifest names its generation but its creation time, which cannot lie
// well before the time in the generation's id. A manifest that does was copied there from an
// older generation (by hand, or by someone who can write to the destination), and restoring
// through it would bring back that older generation's data under this one's name.
std::optional<std::string> belongs_elsewhere(const GenerationId& id, const BackupManifest& manifest) {
  const auto began = id_seconds(id);
  if (!began || manifest.created_at >= *began - kClockSlackSecs) return std::nullopt;
  return "the manifest was written at " + std::to_string(manifest.created_at) +
         ", before its generation began at " + std::to_string(*began) +
         " (seconds since 1970): it belongs to another generation";
}

// Where the manifest keys are listed. Only the keys of that listing are used, and they are the
// same on either side of the encrypting view; but the view fails a whole listing at the first
// object whose stored size no sealed object can have, so one truncated manifest would hide
// every generation. The keys are therefore listed where they are stored, and each manifest is
// then judged by its own read, which reports a damaged one as unreadable.
BackupTransport& key_lister(BackupTransport& transport) {
  if (auto* view = dynamic_cast<EnvelopeTransport*>(&transport)) return view->inner();
  return transport;
}

// Why a record under one of this system's names is taken for someone else's.
constexpr std::string_view kNotABackupManifest = "is not a backup's manifest";
constexpr std::string_view kDoesNotOpen = "does not open with this destination's key";

// The read of a withdrawal record that a walk found listed under `key`.
enum class RecordJudgement : std::uint8_t { Own, NotOwn, Gone };

std::expected<RecordJudgement, FileServiceError> judge_record(BackupTransport& transport,
                                                              std::string_view key) {
  // A plain destination stores the record as it is, so anything under its name may be it; the
  // encrypted one seals it, and only what opens with the key can be.
  auto* view = dynamic_cast<EnvelopeTransport*>(&transport);
  if (!view) return RecordJudgement::Own;
  // The record is a few bytes; whatever is much larger is not one.
  constexpr std::uint64_t kRecordLimit = 4096;
  auto opened = view->get_record(key, kRecordLimit);
  if (opened) return RecordJudgement::Own;
  const FileServiceError& e = opened.error();
  if (e.is<fse::DestinationObjectMissing>()) return RecordJudgement::Gone;
  if (e.is<fse::BackupEncryptionObjectCorrupt>() || e.is<fse::BackupEncryptionObjectMalformed>() ||
      e.is<fse::DestinationObjectTooLarge>())
    return RecordJudgement::NotOwn;
  return std::unexpected(e);
}

// The manifest read as it is, without asking whether its generation was withdrawn: for a
// generation a walk has just listed.
std::expected<BackupManifest, FileServiceError> require_listed_manifest(BackupTransport& transport,
                                                                        const GenerationId& id) {
  auto read = read_generation_manifest(transport, id);
  if (!read) return std::unexpected(read.error());
  if (auto* present = std::get_if<ManifestRead::Present>(&read->value)) return std::move(present->manifest);
  if (auto* unreadable = std::get_if<ManifestRead::Unreadable>(&read->value))
    return std::unexpected(
        fse::BackupGenerationUnreadable{destination::generation_text(id), std::move(unreadable->reason)});
  return std::unexpected(fse::BackupGenerationNotFound{destination::generation_text(id)});
}

// A folder destination keeps an emptied folder as a folder: the generation folder `prefix`
// ("generations/<id>/") is removed, but only while empty (a file that arrived since stays, and
// so does its folder).
void remove_folder_if_empty(BackupTransport& stored, std::string_view prefix) {
  if (auto* folder = dynamic_cast<filesystem::FilesystemTransport*>(&stored))
    (void)::rmdir((folder->root() / prefix).c_str());
}

}  // namespace

std::expected<ManifestRead, FileServiceError> read_generation_manifest(
    BackupTransport& transport, const GenerationId& id, std::optional<std::uint64_t> stored_size) {
  auto key = destination::manifest_key(id);
  if (!key) return std::unexpected(key.error());
  auto fetched = fetch_manifest(transport, *key, stored_size);
  if (!fetched) {
    const FileServiceError& e = fetched.error();
    if (e.is<fse::DestinationObjectMissing>()) return ManifestRead{ManifestRead::Missing{}};
    // Bytes lost where they lie (a bad sector) make the generation as unreadable as bytes
    // damaged do: the others stay listed and restorable, and its delete can remove it.
    if (const std::string* lost = bytes_lost_reason(e, *key))
      return ManifestRead{ManifestRead::Unreadable{*lost}};
    if (const auto* big = e.get_if<fse::DestinationObjectTooLarge>())
      return ManifestRead{ManifestRead::Unreadable{record_too_large("manifest", big->limit)}};
    if (e.is<fse::BackupEncryptionObjectCorrupt>() || e.is<fse::BackupEncryptionObjectMalformed>()) {
      if (!id) return ManifestRead{ManifestRead::Foreign{std::string(kDoesNotOpen)}};
      return ManifestRead{ManifestRead::Unreadable{e.message()}};
    }
    return std::unexpected(e);
  }
  auto& manifest = fetched->manifest;
  // A generation's folder is this system's alone, so what its manifest's name holds is a damaged
  // manifest. The root is the user's folder too: a "manifest.json" there that is no backup's
  // manifest is someone else's file (a web app's, say), as it is when a folder without a marker
  // is judged, and deleting it as a damaged legacy generation would delete that file.
  if (!manifest && !id) return ManifestRead{ManifestRead::Foreign{std::string(kNotABackupManifest)}};
  if (!manifest) return ManifestRead{ManifestRead::Unreadable{manifest.error().message()}};
  if (auto elsewhere = belongs_elsewhere(id, *manifest))
    return ManifestRead{ManifestRead::Unreadable{std::move(*elsewhere)}};
  if (auto swapped =
          manifest_memory::replaced_digest(transport, destination::generation_text(id), fetched->sha256))
    return ManifestRead{ManifestRead::Unreadable{std::move(*swapped)}};
  return ManifestRead{ManifestRead::Present{std::move(*manifest)}};
}

std::expected<BackupManifest, FileServiceError> require_generation_manifest(BackupTransport& transport,
                                                                            const GenerationId& id) {
  auto withdrawn = generation_withdrawn(transport, id);
  if (!withdrawn) return std::unexpected(withdrawn.error());
  if (*withdrawn) return std::unexpected(fse::BackupGenerationNotFound{destination::generation_text(id)});
  return require_listed_manifest(transport, id);
}

std::expected<bool, FileServiceError> withdrawal_record_is_own(BackupTransport& transport,
                                                               std::string_view key) {
  auto judged = judge_record(transport, key);
  if (!judged) return std::unexpected(judged.error());
  return *judged == RecordJudgement::Own;
}

namespace {

// The generations whose withdrawal record this computer still owes the destination, by their
// ids' canonical text, sorted.
std::vector<std::string> owed_withdrawals(const BackupTransport& transport) {
  return owed_generations(transport.destination_id());
}

}  // namespace

std::expected<bool, FileServiceError> generation_withdrawn(BackupTransport& transport,
                                                           const GenerationId& id) {
  if (!id) return false;
  if (std::ranges::binary_search(owed_withdrawals(transport), *id)) return true;
  auto key = destination::withdrawal_key(id);
  if (!key) return std::unexpected(key.error());
  if (dynamic_cast<EnvelopeTransport*>(&transport)) return withdrawal_record_is_own(transport, *key);
  auto head = transport.head_object(*key);
  if (!head) return std::unexpected(head.error());
  return head->has_value();
}

namespace {

// A generation a listing found, with its manifest's stored size where the listing gave it (the
// legacy generation's root manifest is not listed).
struct ListedGeneration {
  GenerationId id;
  std::optional<std::uint64_t> stored_size;
};

std::expected<std::vector<ListedGeneration>, FileServiceError> list_generation_entries(
    BackupTransport& transport, PassedOver* passed_over, std::vector<ObjectMeta>* kept_listing) {
  // The legacy generation first, then the listed folders' ids in generation order (a listing
  // sorts keys, which for ids written in another of their text forms is not that order).
  std::vector<ListedGeneration> ids{{std::nullopt, std::nullopt}};
  std::vector<std::pair<std::string, std::string>> records;  // the id, the record's key as listed
  auto listed = key_lister(transport).list_objects(kGenerationsPrefix);
  if (!listed) return std::unexpected(listed.error());
  for (ObjectMeta& meta : *listed) {
    if (GenerationId id = listed_generation(meta.key))
      ids.push_back({std::move(id), meta.size});
    else if (auto folder = destination::generation_id_from_withdrawal_key(meta.key))
      if (auto id = destination::parse_generation_id(*folder); id && *id)
        records.emplace_back(std::move(**id), meta.key);
  }
  if (kept_listing)
    *kept_listing = std::move(*listed);
  else
    std::vector<ObjectMeta>().swap(*listed);
  std::ranges::stable_sort(ids, generation_order, &ListedGeneration::id);
  std::ranges::sort(records);
  // A generation whose record this computer still owes the destination is passed over here as
  // though the record were there (it is written before the next operation's own work).
  const std::vector<std::string> owed = owed_withdrawals(transport);
  // Only a record beside a manifest is read (on an encrypted destination, to learn whether it
  // is this system's): a record alone passes over nothing.
  std::vector<ListedGeneration> kept;
  kept.reserve(ids.size());
  for (ListedGeneration& entry : ids) {
    const GenerationId& id = entry.id;
    auto [first, last] =
        id ? std::ranges::equal_range(records, *id, {}, &std::pair<std::string, std::string>::first)
           : std::ranges::subrange(records.end(), records.end());
    if (id && std::ranges::binary_search(owed, *id)) continue;
    bool withdrawn = false;
    std::vector<ForeignRecord> foreign;
    for (auto record = first; record != last && !withdrawn; ++record) {
      auto judged = judge_record(transport, record->second);
      if (!judged) return std::unexpected(judged.error());
      if (*judged == RecordJudgement::Own) withdrawn = true;
      if (*judged == RecordJudgement::NotOwn) foreign.push_back({record->second, std::string(kDoesNotOpen)});
    }
    if (passed_over) {
      if (withdrawn) passed_over->withdrawn.push_back(id);
      for (ForeignRecord& f : foreign) passed_over->foreign.push_back(std::move(f));
    }
    if (!withdrawn) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace

std::expected<std::vector<GenerationId>, FileServiceError> list_generation_ids(BackupTransport& transport,
                                                                               PassedOver* passed_over) {
  auto entries = list_generation_entries(transport, passed_over, nullptr);
  if (!entries) return std::unexpected(entries.error());
  std::vector<GenerationId> ids;
  ids.reserve(entries->size());
  for (ListedGeneration& entry : *entries) ids.push_back(std::move(entry.id));
  return ids;
}

std::expected<void, FileServiceError> for_each_generation(
    BackupTransport& transport,
    const std::function<std::expected<void, FileServiceError>(const GenerationId&, ManifestRead)>& visit,
    PassedOver* passed_over, std::vector<ObjectMeta>* listed) {
  auto entries = list_generation_entries(transport, passed_over, listed);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& [id, stored_size] : *entries) {
    auto read = read_generation_manifest(transport, id, stored_size);
    if (!read) return std::unexpected(read.error());
    if (auto r = visit(id, std::move(*read)); !r) return r;
  }
  return {};
}

std::expected<GenerationListing, FileServiceError> list_generations(BackupTransport& transport) {
  GenerationListing listing;
  auto walked = for_each_generation(
      transport,
      [&listing](const GenerationId& id, ManifestRead read) -> std::expected<void, FileServiceError> {
        if (auto* present = std::get_if<ManifestRead::Present>(&read.value))
          listing.manifests.emplace_back(id, std::move(present->manifest));
        else if (auto* unreadable = std::get_if<ManifestRead::Unreadable>(&read.value))
          listing.unreadable.push_back({id, std::move(unreadable->reason)});
        else if (auto* foreign = std::get_if<ManifestRead::Foreign>(&read.value))
          listing.passed_over.foreign.push_back({*destination::manifest_key(id), std::move(foreign->reason)});
        return {};
      },
      &listing.passed_over);
  if (!walked) return std::unexpected(walked.error());
  return listing;
}

std::expected<std::vector<GenerationSummary>, FileServiceError> list_generation_summaries(
    BackupTransport& transport) {
  std::vector<GenerationSummary> summaries;
  auto walked = for_each_generation(
      transport,
      [&summaries](const GenerationId& id, ManifestRead read) -> std::expected<void, FileServiceError> {
        auto* present = std::get_if<ManifestRead::Present>(&read.value);
        if (!present) return {};
        summaries.push_back(summary_of(id, present->manifest));
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return summaries;
}

GenerationSummary summary_of(const GenerationId& id, const BackupManifest& manifest) {
  std::uint64_t total = 0;
  for (const records::ManifestEntry& entry : manifest.entries) total = saturating_add(total, entry.size);
  total = saturating_add(total, manifest.snapshot.size);
  return {manifest.notebook_id, id, total, manifest.created_at};
}

std::expected<std::optional<BackupManifest>, FileServiceError> newest_manifest_of_notebook(
    BackupTransport& transport, std::string_view notebook_id) {
  if (notebook_id.empty()) return std::nullopt;
  auto summaries = list_generation_summaries(transport);
  if (!summaries) return std::unexpected(summaries.error());
  const auto newest =
      std::ranges::find_if(summaries->rbegin(), summaries->rend(),
                           [&](const GenerationSummary& s) { return s.notebook_id == notebook_id; });
  if (newest == summaries->rend()) return std::nullopt;
  auto manifest = require_listed_manifest(transport, newest->generation_id);
  if (!manifest) return std::unexpected(manifest.error());
  return std::optional<BackupManifest>(std::move(*manifest));
}

std::expected<GenerationCensus, FileServiceError> live_generation_census(
    BackupTransport& transport, const std::vector<GenerationSummary>& summaries) {
  GenerationCensus census;
  for (const GenerationSummary& summary : summaries) {
    auto manifest = require_listed_manifest(transport, summary.generation_id);
    if (!manifest) return std::unexpected(manifest.error());
    if (!manifest->ordinal) continue;
    census.highest_ordinal = std::max(census.highest_ordinal, *manifest->ordinal);
    census.live_count = saturating_add(census.live_count, 1);
  }
  return census;
}

std::expected<GenerationCensus, FileServiceError> generation_census(BackupTransport& transport) {
  GenerationCensus census;
  auto walked = for_each_generation(
      transport, [&census](const GenerationId&, ManifestRead read) -> std::expected<void, FileServiceError> {
        auto* present = std::get_if<ManifestRead::Present>(&read.value);
        if (!present || !present->manifest.ordinal) return {};
        census.highest_ordinal = std::max(census.highest_ordinal, *present->manifest.ordinal);
        census.live_count = saturating_add(census.live_count, 1);
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return census;
}

std::expected<std::vector<ObjectMeta>, FileServiceError> list_layout_objects(BackupTransport& transport,
                                                                             const KnownLayout& known) {
  std::vector<ObjectMeta> out;
  // Listed where the objects are stored: through the encrypting view one object that no sealed
  // object can be (a person's small note in `blobs/`) would fail the whole listing, and with it
  // every delete. Sizes are therefore the stored ones; a reclaim measures what it deletes.
  BackupTransport& stored = key_lister(transport);
  for (const std::string_view folder : destination::kLayoutFolders) {
    if (known.generations && folder.starts_with(kGenerationsPrefix)) {
      // The walk's listing under "generations" holds this folder's objects and more.
      for (const ObjectMeta& meta : *known.generations)
        if (meta.key.starts_with(folder)) out.push_back(meta);
      continue;
    }
    auto listed = stored.list_objects(folder);
    if (!listed) return std::unexpected(listed.error());
    for (ObjectMeta& meta : *listed)
      if (meta.key.starts_with(folder)) out.push_back(std::move(meta));
  }
  for (const std::string_view key : destination::kLegacyRootObjects) {
    if (known.no_root_manifest && key == *destination::manifest_key(std::nullopt)) continue;
    auto head = stored.head_object(key);
    if (!head) return std::unexpected(head.error());
    if (*head) out.push_back(std::move(**head));
  }
  std::ranges::sort(out, {}, &ObjectMeta::key);
  return out;
}

std::expected<void, FileServiceError> record_withdrawal(BackupTransport& transport, const GenerationId& id) {
  auto key = destination::withdrawal_key(id);
  if (!key) return std::unexpected(key.error());
  // Only its name is ever read, where the names are listed; sealed like every other record on an
  // encrypted destination, so that a listing through the encrypting view takes it too.
  return transport.put_object(*key, "{\"withdrawn\":true}\n");
}

namespace {

// "generations/<id>/".
std::expected<std::string, FileServiceError> generation_folder(const GenerationId& id) {
  auto manifest = destination::manifest_key(id);
  if (!manifest) return std::unexpected(manifest.error());
  return manifest->substr(0, manifest->rfind('/') + 1);
}

}  // namespace

std::expected<FolderRemoval, FileServiceError> remove_generation_folder(BackupTransport& transport,
                                                                        const GenerationId& id) {
  if (!id) return FolderRemoval{};
  auto folder = generation_folder(id);
  if (!folder) return std::unexpected(folder.error());
  auto listed = key_lister(transport).list_objects(*folder);
  if (!listed) return std::unexpected(listed.error());
  return remove_generation_folder(transport, id, *listed);
}

bool is_generation_folder_record(std::string_view key, std::string_view folder) {
  // A withdrawal record is kept for good.
  return key.starts_with(folder) && destination::is_own_object_key(key) &&
         !destination::is_withdrawal_key(key);
}

std::expected<FolderRemoval, FileServiceError> remove_generation_folder(
    BackupTransport& transport, const GenerationId& id, const std::vector<ObjectMeta>& listed) {
  if (!id) return FolderRemoval{};
  auto folder = generation_folder(id);
  if (!folder) return std::unexpected(folder.error());
  BackupTransport& stored = key_lister(transport);
  FolderRemoval removed;
  for (const ObjectMeta& meta : listed) {
    // Only the folder's own records go; anything else put there is not the generation's.
    if (!is_generation_folder_record(meta.key, *folder)) continue;
    if (auto r = stored.delete_object(meta.key); !r) return std::unexpected(r.error());
    removed.objects = saturating_add(removed.objects, 1);
    removed.bytes = saturating_add(removed.bytes, meta.size);
  }
  remove_folder_if_empty(stored, *folder);
  return removed;
}

std::expected<void, FileServiceError> remove_withdrawal_record(BackupTransport& transport,
                                                               std::string_view key) {
  BackupTransport& stored = key_lister(transport);
  if (auto r = stored.delete_object(key); !r) return r;
  remove_folder_if_empty(stored, key.substr(0, key.rfind('/') + 1));
  return {};
}

}  // namespace quillstow::backup::engine
