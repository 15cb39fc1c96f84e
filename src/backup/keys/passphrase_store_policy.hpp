// Whether remembered passphrases are read and which Secret Service backend may answer: the
// policy read once from QUILLSTOW_PASSPHRASE_STORE when the backup session is made.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "file_errors/file_service_error.hpp"

namespace quillstow {

struct PassphraseStorePolicy {
  struct Automatic {
    friend bool operator==(const Automatic&, const Automatic&) = default;
  };
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  struct Pinned {
    std::string backend;  // compared byte for byte with the answering backend's name
    friend bool operator==(const Pinned&, const Pinned&) = default;
  };
  std::variant<Automatic, Disabled, Pinned> value;

  friend bool operator==(const PassphraseStorePolicy&, const PassphraseStorePolicy&) = default;
};

}  // namespace quillstow

namespace quillstow::key_store {

inline constexpr const char* kPolicyVariable = "QUILLSTOW_PASSPHRASE_STORE";

// Unset or not UTF-8: Automatic. Otherwise trimmed and matched exactly: "" or "auto",
// "none" or "disabled", "pinned:" followed by a name; anything else is
// BackupKeyStorePolicyInvalid with the trimmed text.
std::expected<PassphraseStorePolicy, FileServiceError> parse_store_policy(
    std::optional<std::string_view> value);
std::expected<PassphraseStorePolicy, FileServiceError> read_store_policy_env();

}  // namespace quillstow::key_store
