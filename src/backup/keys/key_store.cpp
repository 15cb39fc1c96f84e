/*
 * Keeps one secret per destination in the Secret Service behind a mutex-guarded cache. get answers
 * from the cache when it can, while reread goes to the service and brings the cache into line with
 * it. Each service call here follows a lock check that answers BackendLocked instead of going on.
 * replaced_elsewhere builds on reread to find a key that has changed since the caller's copy
 * failed.
 */
#include "backup/keys/key_store.hpp"

#include "backup/keys/lock_check.hpp"

namespace quillstow::key_cache {

std::optional<SecretBytes> get(KeyCache& cache, std::string_view destination_id) {
  std::lock_guard lock(cache.mu);
  auto it = cache.values.find(destination_id);
  if (it == cache.values.end()) return std::nullopt;
  // The copy is made while the lock is held; a reference could dangle once another thread replaced
  // or erased the entry.
  return it->second;
}

void insert(KeyCache& cache, std::string_view destination_id, SecretBytes secret) {
  std::lock_guard lock(cache.mu);
  auto it = cache.values.find(destination_id);
  if (it == cache.values.end())
    cache.values.emplace(std::string(destination_id), std::move(secret));
  else
    it->second = std::move(secret);  // the old value is wiped as it is replaced
}

void remove(KeyCache& cache, std::string_view destination_id) {
  std::lock_guard lock(cache.mu);
  if (auto it = cache.values.find(destination_id); it != cache.values.end()) cache.values.erase(it);
}

void clear(KeyCache& cache) {
  std::lock_guard lock(cache.mu);
  cache.values.clear();
}

}  // namespace quillstow::key_cache

namespace quillstow::key_store {

std::optional<SecretBytes> replaced_elsewhere(BackupKeyStore& store, std::string_view destination_id,
                                              const SecretBytes& failed) {
  auto now = store.reread(destination_id);
  // A failed read, a missing key and the same key all give nothing, so a caller tries again only
  // with a different key.
  if (!now || !*now || **now == failed) return std::nullopt;
  return std::move(**now);
}

}  // namespace quillstow::key_store

namespace quillstow {

std::string SecretServiceKeyStore::backend_name() const { return std::string(secret_service::kBackendName); }

KeyRead SecretServiceKeyStore::get(std::string_view destination_id) {
  // A hit returns before the lock check, so a cached key is still given while the service is
  // locked.
  if (auto cached = key_cache::get(cache_, destination_id)) return cached;
  if (lock_check::items_locked(secret_service::kServiceName, destination_id))
    return std::unexpected(KeyStoreError{backend_name(), KeyStoreFailureReason::BackendLocked});
  auto read = secret_service::read_item(destination_id);
  if (!read) return std::unexpected(KeyStoreError{backend_name(), read.error()});
  // The cache gets a copy because the value itself is returned below; a missing key is not
  // remembered.
  if (*read) key_cache::insert(cache_, destination_id, **read);
  return std::move(*read);
}

KeyRead SecretServiceKeyStore::reread(std::string_view destination_id) {
  if (lock_check::items_locked(secret_service::kServiceName, destination_id))
    return std::unexpected(KeyStoreError{backend_name(), KeyStoreFailureReason::BackendLocked});
  auto read = secret_service::read_item(destination_id);
  if (!read) return std::unexpected(KeyStoreError{backend_name(), read.error()});
  // An item that has gone is removed from the cache too, or get would go on returning the old key.
  // A locked or failed read leaves the cache as it was.
  if (*read)
    key_cache::insert(cache_, destination_id, **read);
  else
    key_cache::remove(cache_, destination_id);
  return std::move(*read);
}

KeyStoreStatus SecretServiceKeyStore::set(std::string_view destination_id, SecretBytes secret) {
  // `secret` is wiped when this call returns, whatever happens; the cache keeps its own copy
  // only once the store has it.
  if (lock_check::default_collection_locked()) return std::unexpected(KeyStoreFailureReason::BackendLocked);
  // On failure the cache keeps the previous key.
  if (auto written = secret_service::write_item(destination_id, secret.view()); !written) return written;
  key_cache::insert(cache_, destination_id, std::move(secret));
  return {};
}

KeyStoreStatus SecretServiceKeyStore::delete_key(std::string_view destination_id) {
  // Done before the lock check, so the cached key goes even when the answer is BackendLocked.
  key_cache::remove(cache_, destination_id);
  if (lock_check::items_locked(secret_service::kServiceName, destination_id))
    return std::unexpected(KeyStoreFailureReason::BackendLocked);
  return secret_service::delete_item(destination_id);
}

// Empties only the memory; stored items stay, and the next get reads them again.
bool SecretServiceKeyStore::forget_all() {
  key_cache::clear(cache_);
  return true;
}

}  // namespace quillstow
