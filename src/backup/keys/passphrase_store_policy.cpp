/*
 * Turns the text of one environment variable into the policy that governs passphrase lookups.
 * Reading the environment is kept apart from parsing, so the rules can be applied to any text.
 */
#include "backup/keys/passphrase_store_policy.hpp"

#include <cstdlib>

#include "base/utf8.hpp"
#include "base/white_space.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::key_store {

std::expected<PassphraseStorePolicy, FileServiceError> parse_store_policy(
    std::optional<std::string_view> value) {
  if (!value || !utf8::is_valid(*value)) return PassphraseStorePolicy{PassphraseStorePolicy::Automatic{}};
  const std::string_view text = trim_white_space(*value);
  if (text.empty() || text == "auto") return PassphraseStorePolicy{PassphraseStorePolicy::Automatic{}};
  if (text == "none" || text == "disabled") return PassphraseStorePolicy{PassphraseStorePolicy::Disabled{}};
  constexpr std::string_view kPinned = "pinned:";
  // The size test sends a bare "pinned:" to the error below. Trimming covered the ends of the
  // whole text, so "pinned: x" pins the name " x", space included.
  if (text.starts_with(kPinned) && text.size() > kPinned.size())
    return PassphraseStorePolicy{PassphraseStorePolicy::Pinned{std::string(text.substr(kPinned.size()))}};
  return std::unexpected(fse::BackupKeyStorePolicyInvalid{std::string(text)});
}

std::expected<PassphraseStorePolicy, FileServiceError> read_store_policy_env() {
  const char* value = std::getenv(kPolicyVariable);
  return parse_store_policy(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace quillstow::key_store
