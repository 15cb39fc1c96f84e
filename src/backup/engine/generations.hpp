// What a destination holds, generation by generation: reading and requiring one manifest, the
// listing of every generation (the legacy root replica first), its summaries and the census of
// generations that carry a reclaim ordinal. Written once over the transport interface, so the
// folder, object-store and paired-host transports and the encrypting view over each share it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "backup/format/layout.hpp"
#include "backup/format/manifest.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// The outcome of reading one manifest: decoded, absent, or present but unusable (damaged,
// truncated, undecodable, too new) with the reason a user reads.
struct ManifestRead {
  struct Present {
    BackupManifest manifest;
  };
  struct Missing {};
  struct Unreadable {
    std::string reason;
  };
  // The legacy generation's place holds a "manifest.json" that is no backup's manifest (a web
  // app's, say): someone else's file, which no generation stands for.
  struct Foreign {
    std::string reason;
  };
  std::variant<Present, Missing, Unreadable, Foreign> value;
};

struct UnreadableGeneration {
  GenerationId id;  // none: the legacy generation
  std::string reason;
  friend bool operator==(const UnreadableGeneration&, const UnreadableGeneration&) = default;
};

// A record in a place this system names that is not this system's, and why.
struct ForeignRecord {
  std::string key;
  std::string why;  // "is not a backup's manifest", …
  friend bool operator==(const ForeignRecord&, const ForeignRecord&) = default;
};

// What a walk over the generations passed over that its reader should hear of.
struct PassedOver {
  // Generations whose folder holds a manifest beside a withdrawal record this system honours,
  // in generation order.
  std::vector<GenerationId> withdrawn;
  // Records that look like the system's own by their names but are not.
  std::vector<ForeignRecord> foreign;
};

// Both lists in generation order: the legacy generation first, then by id text byte by byte,
// which for the version-7 ids this system writes is oldest first.
struct GenerationListing {
  std::vector<std::pair<GenerationId, BackupManifest>> manifests;
  std::vector<UnreadableGeneration> unreadable;
  PassedOver passed_over;
};

struct GenerationSummary {
  std::string notebook_id;
  GenerationId generation_id;
  std::uint64_t total_size = 0;  // the snapshot and every entry, saturating
  std::int64_t created_at = 0;
  friend bool operator==(const GenerationSummary&, const GenerationSummary&) = default;
};

struct GenerationCensus {
  std::uint64_t highest_ordinal = 0;
  std::uint64_t live_count = 0;  // manifests that carry an ordinal
  friend bool operator==(const GenerationCensus&, const GenerationCensus&) = default;
};

// Only key-rule and transport failures are errors; a missing object is `Missing`, and a
// damaged or truncated object, one the manifest reader refuses, or one whose bytes cannot be
// read where they lie is `Unreadable`. `stored_size` as `fetch_manifest` takes it.
std::expected<ManifestRead, FileServiceError> read_generation_manifest(
    BackupTransport& transport, const GenerationId& id,
    std::optional<std::uint64_t> stored_size = std::nullopt);

// The manifest, or `BackupGenerationNotFound` / `BackupGenerationUnreadable` naming the
// generation ("legacy" for the root replica). A withdrawn generation (`generation_withdrawn`)
// and a legacy place holding someone else's "manifest.json" are not found, as a listing has
// none of them: a generation asked for by its id is the one a listing shows.
std::expected<BackupManifest, FileServiceError> require_generation_manifest(BackupTransport& transport,
                                                                            const GenerationId& id);

// Whether the withdrawal record under `key` (listed there) is this system's: on an encrypted
// destination, one that opens with the destination's key; elsewhere any, since only its name
// is written there. False too when it has gone since it was listed.
std::expected<bool, FileServiceError> withdrawal_record_is_own(BackupTransport& transport,
                                                               std::string_view key);

// Whether generation `id`'s folder holds a withdrawal record of this system's (never the
// legacy generation's).
std::expected<bool, FileServiceError> generation_withdrawn(BackupTransport& transport,
                                                           const GenerationId& id);

// The generations of the destination in generation order, the legacy generation first (whether
// or not the root holds a manifest), each listed folder's id once its name is a UUID. A
// generation whose folder holds a withdrawal record of this system's beside its manifest is
// passed over, and named in `passed_over` when given; one whose record is not this system's
// stays, and its record is named there as foreign. A generation whose record this computer still
// owes the destination (`pay_what_is_owed`) is passed over without a word.
std::expected<std::vector<GenerationId>, FileServiceError> list_generation_ids(
    BackupTransport& transport, PassedOver* passed_over = nullptr);

// Calls `visit` with every generation of `list_generation_ids` in generation order, reading one
// manifest at a time: nothing of one generation is held while the next is read. The first
// transport failure or failure of `visit` stops the walk and is answered.
// With `listed`, the objects the walk listed under "generations" (where they are stored, in the
// listing's order) are kept there for a later look at the layout (`KnownLayout`).
std::expected<void, FileServiceError> for_each_generation(
    BackupTransport& transport,
    const std::function<std::expected<void, FileServiceError>(const GenerationId&, ManifestRead)>& visit,
    PassedOver* passed_over = nullptr, std::vector<ObjectMeta>* listed = nullptr);

// Every generation of the destination. A listed folder whose name is not a UUID is passed over
// without a trace; any transport failure fails the whole listing and nothing is returned.
std::expected<GenerationListing, FileServiceError> list_generations(BackupTransport& transport);

// The readable generations only, in generation order; holds one manifest at a time.
std::expected<std::vector<GenerationSummary>, FileServiceError> list_generation_summaries(
    BackupTransport& transport);

// One generation's summary, from its manifest.
GenerationSummary summary_of(const GenerationId& id, const BackupManifest& manifest);

// The manifest of the newest readable generation of the notebook `notebook_id`, read afresh,
// or nothing when the destination holds none: what a backup of that notebook compares its
// files with. Another notebook's generation never stands in for it (its files are another's,
// and comparing with them would send every file again), and neither does a manifest that names
// no notebook, since nothing says it is this one's.
std::expected<std::optional<BackupManifest>, FileServiceError> newest_manifest_of_notebook(
    BackupTransport& transport, std::string_view notebook_id);

// Reads each summary's manifest afresh and counts those with an ordinal, keeping the highest.
std::expected<GenerationCensus, FileServiceError> live_generation_census(
    BackupTransport& transport, const std::vector<GenerationSummary>& summaries);

// The same count from one walk over the generations, each manifest read once.
std::expected<GenerationCensus, FileServiceError> generation_census(BackupTransport& transport);

// Every object of the backup layout at the destination (each layout folder listed by its own
// prefix, the legacy root objects probed), sorted by key. Objects outside the layout (a
// person's notes, a storage console's folder placeholder, a name no key may have) are the
// person's: they are never listed here, so they cannot stand in the way of a delete or a
// reclaim.
// What an operation's walk over the generations has just read of the layout, so that its look at
// the whole layout does not ask the destination the same again.
struct KnownLayout {
  // The objects listed under "generations" where they are stored (`for_each_generation`'s
  // `listed`); none: the folder is listed.
  const std::vector<ObjectMeta>* generations = nullptr;
  // The walk found no "manifest.json" at the root: it is not probed again.
  bool no_root_manifest = false;
};
std::expected<std::vector<ObjectMeta>, FileServiceError> list_layout_objects(BackupTransport& transport,
                                                                             const KnownLayout& known = {});

// Records at the destination that the run which wrote under generation `id` failed: from then on
// the generation is never listed, also when its manifest arrives later.
std::expected<void, FileServiceError> record_withdrawal(BackupTransport& transport, const GenerationId& id);

// Once a generation's manifest is gone: removes every object still kept in its own folder
// ("generations/<id>/", its format.json among them), so a deleted generation leaves no file
// behind; on a folder destination the emptied folder itself goes too. A withdrawal record stays,
// and its folder with it. The legacy generation has no folder of its own. Answers how many
// objects it removed and their stored bytes.
struct FolderRemoval {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
};
std::expected<FolderRemoval, FileServiceError> remove_generation_folder(BackupTransport& transport,
                                                                        const GenerationId& id);
// Whether the listed `key` is one of the records of the generation folder `folder` that its removal
// takes: a record of ours in that folder, never a withdrawal record.
bool is_generation_folder_record(std::string_view key, std::string_view folder);
// The same removal of the folder's objects as a look at the layout under the operation's lease
// has just listed them (`listed`, where they are stored), without a listing of its own; each
// counts with the size given. Objects outside the folder are not touched.
std::expected<FolderRemoval, FileServiceError> remove_generation_folder(
    BackupTransport& transport, const GenerationId& id, const std::vector<ObjectMeta>& listed);

// Removes the withdrawal record under `key` (as listed), and on a folder destination its
// generation's folder once that is empty: for a record no late manifest can need any more.
std::expected<void, FileServiceError> remove_withdrawal_record(BackupTransport& transport,
                                                               std::string_view key);

}  // namespace quillstow::backup::engine
