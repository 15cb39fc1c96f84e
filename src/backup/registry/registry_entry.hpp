// The saved remote destinations in memory: rows with their addresses, and the operations a
// caller runs on its list of rows between reading and writing the registry file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/records.hpp"

namespace quillstow {

// Where a saved destination is reached. Values are kept as the caller gave them; only the
// checks trim them.
struct StoredAddress {
  struct Host {
    std::string address;      // "a.b.c.d:port" or "[v6]:port"
    std::string fingerprint;  // the certificate pin in its text form
    friend bool operator==(const Host&, const Host&) = default;
  };
  struct ObjectStore {
    std::string bucket;
    std::string region;
    std::string host;
    records::Addressing addressing = records::Addressing::Path;
    friend bool operator==(const ObjectStore&, const ObjectStore&) = default;
  };
  std::variant<Host, ObjectStore> value;

  friend bool operator==(const StoredAddress&, const StoredAddress&) = default;
};

struct RegistryEntry {
  std::string id;  // version-7 UUID; keys the row's credential
  std::string nickname;
  StoredAddress address;
  std::optional<std::string> cached_destination_id;  // the identity last read through this row

  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

struct DestinationRegistry {
  std::vector<RegistryEntry> destinations;
  std::uint64_t skipped_rows = 0;  // rows in the file that were not kept

  friend bool operator==(const DestinationRegistry&, const DestinationRegistry&) = default;
};

}  // namespace quillstow

namespace quillstow::registry {

inline constexpr std::size_t kMaxEntries = 64;

// A host's address parses as an IP socket address and its pin as a fingerprint; an object
// store's bucket, region and host are not blank.
bool entry_settings_present(const StoredAddress& address);

// Appends a row with a new version-7 id and the trimmed nickname; answers the id, or
// BackupRegistryFull / BackupRegistryEntryInvalid with the rows unchanged.
std::expected<std::string, FileServiceError> add_entry(std::vector<RegistryEntry>& rows,
                                                       std::string_view nickname, StoredAddress address);

// Changes the first row with `id` in place; a changed address forgets the cached identity.
std::expected<void, FileServiceError> update_entry(std::vector<RegistryEntry>& rows, std::string_view id,
                                                   std::string_view nickname, StoredAddress address);

// The first row whose id equals `id` byte for byte.
const RegistryEntry* lookup_entry(const std::vector<RegistryEntry>& rows, std::string_view id);

// Removes every row with `id`; whether any went.
bool remove_entry(std::vector<RegistryEntry>& rows, std::string_view id);

// Records the identity read from the destination's marker; answers the identity it replaced
// when that differed.
std::optional<std::string> note_marker_destination_id(std::vector<RegistryEntry>& rows, std::string_view id,
                                                      std::string_view identity);

StoredAddress::ObjectStore copy_object_store_settings(const StoredAddress::ObjectStore& address);

}  // namespace quillstow::registry
