// The key store of remembered passphrases: one per destination id in the Secret Service, with
// an in-memory cache that answers every later read and wipes each value that leaves it.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backup/keys/secret_bytes.hpp"
#include "backup/keys/secret_service.hpp"

namespace quillstow {

// Found (a copy the caller owns), missing (nullopt), or why the store could not answer.
using KeyRead = std::expected<std::optional<SecretBytes>, KeyStoreError>;
using KeyStoreStatus = std::expected<void, KeyStoreFailureReason>;

class BackupKeyStore {
 public:
  virtual ~BackupKeyStore() = default;
  virtual std::string backend_name() const = 0;
  virtual KeyRead get(std::string_view destination_id) = 0;
  // What the store holds now, past any cache (which then takes it): another process of this
  // computer may have replaced the item since this one cached its copy. A store without a
  // cache reads as `get` does.
  virtual KeyRead reread(std::string_view destination_id) { return get(destination_id); }
  // Takes the secret over; it is wiped whatever the outcome.
  virtual KeyStoreStatus set(std::string_view destination_id, SecretBytes secret) = 0;
  // A destination without an item counts as deleted; the cached copy goes in every case.
  virtual KeyStoreStatus delete_key(std::string_view destination_id) = 0;
  // Empties the cache only; the Secret Service keeps its items.
  virtual bool forget_all() = 0;
};

// Remembered secrets by key (a destination id, or a credential's account), behind one mutex
// held for a single map operation. Reached through the key_cache functions.
struct KeyCache {
  std::mutex mu;
  std::map<std::string, SecretBytes, std::less<>> values;
};

}  // namespace quillstow

namespace quillstow::key_cache {

std::optional<SecretBytes> get(KeyCache& cache, std::string_view destination_id);
// The value it replaces is wiped.
void insert(KeyCache& cache, std::string_view destination_id, SecretBytes secret);
void remove(KeyCache& cache, std::string_view destination_id);
void clear(KeyCache& cache);

}  // namespace quillstow::key_cache

namespace quillstow::key_store {

// The passphrase the store holds for the destination now, when it is not `failed`: a
// remembered passphrase that no longer opens the key may have been rotated by another process
// of this computer, which stored the new one. Nothing when the store holds the same one,
// nothing at all, or cannot answer.
std::optional<SecretBytes> replaced_elsewhere(BackupKeyStore& store, std::string_view destination_id,
                                              const SecretBytes& failed);

}  // namespace quillstow::key_store

namespace quillstow {

// The key store on the desktop Secret Service. Reads that miss the cache, writes and deletes
// first check on a thread of their own whether the items (or, for a write, the default
// collection) are locked, and answer BackendLocked without touching them.
class SecretServiceKeyStore final : public BackupKeyStore {
 public:
  std::string backend_name() const override;
  KeyRead get(std::string_view destination_id) override;
  KeyRead reread(std::string_view destination_id) override;
  KeyStoreStatus set(std::string_view destination_id, SecretBytes secret) override;
  KeyStoreStatus delete_key(std::string_view destination_id) override;
  bool forget_all() override;

 private:
  KeyCache cache_;
};

}  // namespace quillstow
