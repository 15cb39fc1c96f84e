// What the opening tests share: an encrypted folder made through the engine, and an opening's
// outcome as one line of text.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "backup/engine/encryption.hpp"
#include "backup_ops/session/open_destination.hpp"

namespace quillstow::test {

inline constexpr envelope::KdfCosts kCosts{19456, 2, 1};

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes `root` an encrypted folder destination under `passphrase`; answers its destination id.
inline std::string encrypted_folder(const std::filesystem::path& root, std::string_view passphrase) {
  auto folder = backup::filesystem::open_destination(root);
  EXPECT_TRUE(folder);
  envelope::SecretKey key;
  randombytes_buf(key.data(), 32);
  auto view = backup::engine::establish_encryption(
      std::make_unique<backup::filesystem::FilesystemTransport>(*folder), as_bytes(passphrase), key, kCosts);
  EXPECT_TRUE(view) << view.error().message();
  return folder->destination_id();
}

// "NotEncrypted", "Encrypted", "Locked <reason>" or "Failed <step>: <message>".
inline std::string describe(const OpenedDestination& opened) {
  if (const FileServiceError* e = opened.failure()) {
    const BackupCommandError c = backup_dispatch::command_error_from(*e);
    return "Failed " + std::string(backup_step_word(c.step)) + ": " + c.message;
  }
  if (auto reason = opened.locked_reason()) {
    static const char* words[] = {"no_entry", "store_unavailable", "policy_disabled", "evicted"};
    return std::string("Locked ") + words[static_cast<int>(*reason)];
  }
  return opened.encrypted() ? "Encrypted" : "NotEncrypted";
}

}  // namespace quillstow::test
