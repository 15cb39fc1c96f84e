// The desktop Secret Service under both backup stores: items of one service name addressed by
// the attributes `service` and `username`, one client set up once per process, and every
// failure classified into the four reasons the callers report.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/keys/key_store_events.hpp"
#include "backup/keys/secret_bytes.hpp"

namespace quillstow {

// A read that failed: the backend's name and why.
struct KeyStoreError {
  std::string backend;
  KeyStoreFailureReason reason;
  friend bool operator==(const KeyStoreError&, const KeyStoreError&) = default;
};

}  // namespace quillstow

namespace quillstow::secret_service {

inline constexpr std::string_view kServiceName = "com.ferncroft.quillstow.backup-passphrase";
// What both stores report as their backend, and what the key witness records.
inline constexpr std::string_view kBackendName = "freedesktop-secret-service";

using Status = std::expected<void, KeyStoreFailureReason>;

// Sets up the client (once per process) and makes the item's address, as every item
// operation does first: lets a caller fail as the store would before it prepares anything.
Status prepare(std::string_view account);

// The item's secret, nothing when there is no item, or why it could not be read. An item that
// is locked is not unlocked (no prompt is raised): it answers BackendLocked.
std::expected<std::optional<SecretBytes>, KeyStoreFailureReason> read_item(std::string_view account);
// Creates the item in the default collection or replaces its secret.
Status write_item(std::string_view account, std::string_view secret);
// A missing item counts as deleted.
Status delete_item(std::string_view account);

}  // namespace quillstow::secret_service
