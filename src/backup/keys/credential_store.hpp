// The credential store of remote destinations: a paired host's shared secret and an object
// store's access key pair under the registry entry id, as blobs in the Secret Service with an
// in-memory cache of the blob texts.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backup/keys/credential_blobs.hpp"
#include "backup/keys/key_store.hpp"

namespace quillstow {

template <class T>
using CredentialRead = std::expected<std::optional<T>, KeyStoreError>;

class BackupCredentialStore {
 public:
  virtual ~BackupCredentialStore() = default;
  virtual std::string backend_name() const = 0;
  virtual CredentialRead<ObjectStoreCredential> get_object_store(std::string_view entry_id) = 0;
  virtual KeyStoreStatus set_object_store(std::string_view entry_id,
                                          const ObjectStoreCredential& credential) = 0;
  virtual KeyStoreStatus delete_object_store(std::string_view entry_id) = 0;
  virtual CredentialRead<HostCredential> get_host(std::string_view entry_id) = 0;
  virtual KeyStoreStatus set_host(std::string_view entry_id, std::span<const std::uint8_t> shared_secret) = 0;
  virtual KeyStoreStatus delete_host(std::string_view entry_id) = 0;
};

// On the desktop Secret Service, without lock checks: a locked item answers BackendLocked.
class SecretServiceCredentialStore final : public BackupCredentialStore {
 public:
  std::string backend_name() const override;
  CredentialRead<ObjectStoreCredential> get_object_store(std::string_view entry_id) override;
  KeyStoreStatus set_object_store(std::string_view entry_id,
                                  const ObjectStoreCredential& credential) override;
  KeyStoreStatus delete_object_store(std::string_view entry_id) override;
  CredentialRead<HostCredential> get_host(std::string_view entry_id) override;
  KeyStoreStatus set_host(std::string_view entry_id, std::span<const std::uint8_t> shared_secret) override;
  KeyStoreStatus delete_host(std::string_view entry_id) override;

 private:
  KeyCache cache_;  // account -> blob text
};

}  // namespace quillstow

namespace quillstow::credentials {

inline constexpr std::string_view kHostAccountPrefix = "hostpeer-credential:";
inline constexpr std::string_view kObjectStoreAccountPrefix = "objectstore-credential:";

std::optional<SecretBytes> cache_get(KeyCache& cache, std::string_view account);
void cache_insert(KeyCache& cache, std::string_view account, SecretBytes text);
void cache_remove(KeyCache& cache, std::string_view account);

}  // namespace quillstow::credentials
