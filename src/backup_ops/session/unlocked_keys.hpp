// The data keys this process has already unwrapped with a remembered passphrase, so that the
// next opening of the same destination (a staleness ask after every change, each backup)
// derives nothing. In memory only, for the life of the process: each key is bound to the
// declaration it came from and to the passphrase that opened it, and is wiped when it leaves.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/keys/secret_bytes.hpp"

namespace quillstow {

class UnlockedKeys {
 public:
  UnlockedKeys();
  UnlockedKeys(const UnlockedKeys&) = delete;
  UnlockedKeys& operator=(const UnlockedKeys&) = delete;

  // The key kept for the destination when it was unwrapped from this very declaration with this
  // very passphrase; none otherwise.
  std::optional<envelope::SecretKey> find(std::string_view destination_id,
                                          const EncryptionDeclaration& declaration,
                                          const SecretBytes& passphrase);
  // Keeps a copy of `key` (replacing what the destination had).
  void keep(std::string_view destination_id, const EncryptionDeclaration& declaration,
            const SecretBytes& passphrase, const envelope::SecretKey& key);
  void drop(std::string_view destination_id);
  // Every key goes ("Lock now").
  void drop_all();

 private:
  using Tag = std::array<std::uint8_t, 32>;
  struct Entry {
    EncryptionDeclaration declaration;
    Tag passphrase_tag{};  // a keyed hash: the passphrase itself is not copied again
    envelope::SecretKey key;
  };
  Tag tag_of(const SecretBytes& passphrase) const;

  envelope::SecretKey tag_key_;  // random, for this process only
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quillstow
