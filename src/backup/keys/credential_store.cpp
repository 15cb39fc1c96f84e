/*
 * Keeps remote destinations' credentials in the Secret Service, with an in-memory cache of the
 * blob texts in front. Both kinds of credential share read_through, write_through and
 * delete_through; the public methods choose the account prefix and the encoding. The cache is
 * filled only after the service has the text and emptied before a delete, so a failed call does
 * not leave it holding something the service never took.
 */
#include "backup/keys/credential_store.hpp"

namespace quillstow::credentials {

// These wrappers lock the cache for one call at a time, so a get followed by an insert is not one
// atomic step.
std::optional<SecretBytes> cache_get(KeyCache& cache, std::string_view account) {
  return key_cache::get(cache, account);
}
void cache_insert(KeyCache& cache, std::string_view account, SecretBytes text) {
  key_cache::insert(cache, account, std::move(text));
}
void cache_remove(KeyCache& cache, std::string_view account) { key_cache::remove(cache, account); }

}  // namespace quillstow::credentials

namespace quillstow {

namespace {

// The prefix keeps the two kinds apart under one entry id: "7" becomes "hostpeer-credential:7" or
// "objectstore-credential:7".
std::string account_of(std::string_view prefix, std::string_view entry_id) {
  return std::string(prefix) + std::string(entry_id);
}

// A read through the cache: a cached text that no longer decodes is dropped and the item read
// again; an item whose text does not decode is a backend error and is not cached.
template <class T, class Decode>
CredentialRead<T> read_through(KeyCache& cache, const std::string& account, Decode decode) {
  const std::string backend(secret_service::kBackendName);
  if (auto cached = credentials::cache_get(cache, account)) {
    // The cache holds texts, not decoded values, so each hit is decoded again.
    if (auto value = decode(cached->view())) return std::optional<T>(std::move(*value));
    credentials::cache_remove(cache, account);
  }
  auto read = secret_service::read_item(account);
  if (!read) return std::unexpected(KeyStoreError{backend, read.error()});
  // A missing item is a success with an empty value. It is not cached, so the next read asks the
  // service again.
  if (!*read) return std::optional<T>();
  // Decoding needs the text in place, so it comes before the text is moved into the cache.
  auto value = decode((*read)->view());
  // The decoder's reason is dropped, as KeyStoreError carries only a reason code.
  if (!value) return std::unexpected(KeyStoreError{backend, KeyStoreFailureReason::BackendError});
  credentials::cache_insert(cache, account, std::move(**read));
  return std::optional<T>(std::move(*value));
}

KeyStoreStatus write_through(KeyCache& cache, const std::string& account,
                             std::expected<SecretBytes, FileServiceError> blob) {
  // Preparation comes first, so its failure is reported ahead of a blob that could not be encoded.
  if (auto ready = secret_service::prepare(account); !ready) return ready;
  if (!blob) return std::unexpected(KeyStoreFailureReason::BackendError);
  if (auto written = secret_service::write_item(account, blob->view()); !written) return written;
  // Reached only after a successful write; until then the cache keeps what it had.
  credentials::cache_insert(cache, account, std::move(*blob));
  return {};
}

KeyStoreStatus delete_through(KeyCache& cache, const std::string& account) {
  // Dropped first, so that even a failed delete leaves no cached text to answer the next read.
  credentials::cache_remove(cache, account);
  return secret_service::delete_item(account);
}

}  // namespace

std::string SecretServiceCredentialStore::backend_name() const {
  return std::string(secret_service::kBackendName);
}

CredentialRead<ObjectStoreCredential> SecretServiceCredentialStore::get_object_store(
    std::string_view entry_id) {
  return read_through<ObjectStoreCredential>(cache_,
                                             account_of(credentials::kObjectStoreAccountPrefix, entry_id),
                                             credentials::decode_object_store_blob);
}

KeyStoreStatus SecretServiceCredentialStore::set_object_store(std::string_view entry_id,
                                                              const ObjectStoreCredential& credential) {
  return write_through(cache_, account_of(credentials::kObjectStoreAccountPrefix, entry_id),
                       credentials::encode_object_store_blob(credential));
}

KeyStoreStatus SecretServiceCredentialStore::delete_object_store(std::string_view entry_id) {
  return delete_through(cache_, account_of(credentials::kObjectStoreAccountPrefix, entry_id));
}

CredentialRead<HostCredential> SecretServiceCredentialStore::get_host(std::string_view entry_id) {
  return read_through<HostCredential>(
      cache_, account_of(credentials::kHostAccountPrefix, entry_id),
      [](std::string_view blob) -> std::expected<HostCredential, FileServiceError> {
        // read_through needs a decoder that gives the final type, so the bare secret is wrapped
        // here.
        auto secret = credentials::decode_host_blob(blob);
        if (!secret) return std::unexpected(secret.error());
        return HostCredential{std::move(*secret)};
      });
}

KeyStoreStatus SecretServiceCredentialStore::set_host(std::string_view entry_id,
                                                      std::span<const std::uint8_t> shared_secret) {
  // The blob is encoded before write_through starts, and an encoding error travels inside the
  // argument.
  return write_through(cache_, account_of(credentials::kHostAccountPrefix, entry_id),
                       credentials::encode_host_blob(shared_secret));
}

KeyStoreStatus SecretServiceCredentialStore::delete_host(std::string_view entry_id) {
  return delete_through(cache_, account_of(credentials::kHostAccountPrefix, entry_id));
}

}  // namespace quillstow
