/*
 * Keeps one unwrapped data key per destination behind a mutex and returns it only while the
 * declaration and a keyed hash of the passphrase both equal those it was kept with. Keeping and
 * finding hash under the same key, drawn at construction, so tags cannot be compared between
 * instances. Once an entry is dropped, lookups miss until the key is kept again.
 */
#include "backup_ops/session/unlocked_keys.hpp"

#include <sodium.h>

namespace quillstow {

UnlockedKeys::UnlockedKeys() : tag_key_(envelope::SecretKey::random()) {}

UnlockedKeys::Tag UnlockedKeys::tag_of(const SecretBytes& passphrase) const {
  Tag tag{};
  const auto bytes = passphrase.bytes();
  crypto_generichash(tag.data(), tag.size(), bytes.data(), bytes.size(), tag_key_.data(),
                     envelope::kKeyBytes);
  return tag;
}

std::optional<envelope::SecretKey> UnlockedKeys::find(std::string_view destination_id,
                                                      const EncryptionDeclaration& declaration,
                                                      const SecretBytes& passphrase) {
  // Hashed before locking: this reads just the tag key, so the mutex is held for the lookup alone.
  const Tag tag = tag_of(passphrase);
  std::lock_guard lock(mu_);
  const auto it = entries_.find(destination_id);
  if (it == entries_.end() || it->second.declaration != declaration ||
      sodium_memcmp(it->second.passphrase_tag.data(), tag.data(), tag.size()) != 0)
    return std::nullopt;
  return it->second.key;
}

void UnlockedKeys::keep(std::string_view destination_id, const EncryptionDeclaration& declaration,
                        const SecretBytes& passphrase, const envelope::SecretKey& key) {
  Entry entry{declaration, tag_of(passphrase), key};
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(std::string(destination_id), std::move(entry));
}

void UnlockedKeys::drop(std::string_view destination_id) {
  std::lock_guard lock(mu_);
  if (const auto it = entries_.find(destination_id); it != entries_.end()) entries_.erase(it);
}

void UnlockedKeys::drop_all() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace quillstow
