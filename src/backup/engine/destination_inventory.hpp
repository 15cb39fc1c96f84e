// What is at a destination under its backup layout, and whose each object is: named by a
// generation, one of this system's own forms that no generation names, a name this system
// gives that only its own generation's delete removes, or someone else's. The one walk that
// the generation listing's odd objects, the reclaim and the generation delete share.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "backup/engine/generations.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Stored names referenced by some generation, compared byte by byte. Kept as one sorted list
// of distinct names: a generation of a million files references a million names, and a list
// costs a third less than a tree of them.
class LiveKeySet {
 public:
  LiveKeySet() = default;
  // Takes any names in any order, repeats included.
  explicit LiveKeySet(std::vector<std::string> keys);
  bool contains(std::string_view key) const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::vector<std::string> keys_;
};

enum class Whose : std::uint8_t {
  // Some generation references it.
  Referenced,
  // Of a form this system writes below its layout folders (or a name the caller knows as its
  // own), and referenced by no generation: a reclaim may take it.
  Unclaimed,
  // A name this system gives that its form alone does not make removable: the legacy
  // generation's root objects, which only their own generation's delete removes, and the
  // withdrawal records of generations whose runs failed, which only the reclaim's own rule for
  // them removes (once nothing else is left in their folder and no late manifest can come).
  OwnName,
  // Of no form this system writes (a person's file beside the backups, a storage console's
  // folder placeholder): left where it is, and named by the generation listing.
  Foreign,
};

struct InventoryItem {
  ObjectMeta object;
  Whose whose;
};

// Whose the object under `key` is, against the names `referenced` by the generations; names in
// `also_own` count as this system's own forms. The order of the questions matters: a reserved
// name or a withdrawal record is this system's own name whatever a caller counts as its own,
// so no reclaim ever takes one for unclaimed.
Whose judge(std::string_view key, const LiveKeySet& referenced, const LiveKeySet* also_own = nullptr);

// Every object of the backup layout at the destination (`list_layout_objects`), sorted by key,
// each judged against `referenced` and `also_own`.
// `known`: what the operation's walk over the generations has just read of the layout.
std::expected<std::vector<InventoryItem>, FileServiceError> take_inventory(
    BackupTransport& transport, const LiveKeySet& referenced, const LiveKeySet* also_own = nullptr,
    const KnownLayout& known = {});

}  // namespace quillstow::backup::engine
