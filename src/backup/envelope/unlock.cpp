/*
 * Tries a passphrase on a destination's declaration and records the outcome as an audit event and,
 * for typed passphrases, in a failure count. The counts sit in one map shared by the whole process
 * and are held in memory only, so a restart begins them afresh. Each function that touches the map
 * takes its mutex itself; the mutex is not recursive, so none of them may be called with it held.
 */
#include "backup/envelope/unlock.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "audit/audit_emit.hpp"
#include "backup/envelope/key_wrap.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow {

std::string_view unlock_source_text(UnlockSource s) {
  return s == UnlockSource::Cache ? "cache" : "supplied";
}

}  // namespace quillstow

namespace quillstow::envelope {
namespace {

// The process-wide UnwrapFailureCounter. Nothing that runs under its lock can throw past it
// except allocation, and a std::mutex is not poisoned by that, so later users carry on.
struct UnwrapFailureCounter {
  std::mutex mu;
  // A destination without failures normally has no entry. `std::less<>` lets `find` take a
  // string_view without building a string.
  std::map<std::string, std::uint32_t, std::less<>> counts;
};

UnwrapFailureCounter& counter() {
  // Built on first use, and C++ makes that initialisation safe when several threads arrive
  // together.
  static UnwrapFailureCounter c;
  return c;
}

}  // namespace

std::uint32_t count_unwrap_failure(std::string_view destination_id) {
  auto& c = counter();
  std::lock_guard lock(c.mu);
  auto it = c.counts.find(destination_id);
  if (it == c.counts.end()) it = c.counts.emplace(std::string(destination_id), 0).first;
  // Stays at the maximum, because wrapping to 0 would read as no failures at all.
  if (it->second != std::numeric_limits<std::uint32_t>::max()) ++it->second;
  return it->second;
}

void reset_unwrap_failures(std::string_view destination_id) {
  auto& c = counter();
  std::lock_guard lock(c.mu);
  if (auto it = c.counts.find(destination_id); it != c.counts.end()) c.counts.erase(it);
}

std::uint32_t unwrap_failures(std::string_view destination_id) {
  auto& c = counter();
  std::lock_guard lock(c.mu);
  const auto it = c.counts.find(destination_id);
  return it == c.counts.end() ? 0 : it->second;
}

std::expected<SecretKey, FileServiceError> unlock_with_secret(const EncryptionDeclaration& d,
                                                              std::string_view destination_id,
                                                              ByteSpan passphrase, UnlockSource source) {
  // The slow derivation happens before the counter's lock is taken, so it does not hold up other
  // destinations.
  auto key = unwrap_data_key(d, passphrase);
  const std::string_view source_text = unlock_source_text(source);
  if (key) {
    if (source == UnlockSource::Supplied) reset_unwrap_failures(destination_id);
    audit_emit::emit(audit_emit::bundle_lifecycle, "backup_key_unwrapped",
                     {{"destination_id", destination_id}, {"source", source_text}});
    return key;
  }
  // The count is raised before the event is written, so the event includes this attempt: a third
  // typed failure in a row reports 3, and a failing remembered passphrase after it reports 3
  // again.
  const std::uint32_t count =
      source == UnlockSource::Cache ? unwrap_failures(destination_id) : count_unwrap_failure(destination_id);
  // The reason affects only the event. A typed attempt on an unusable declaration raises the count
  // just as a wrong passphrase does.
  const std::string_view reason =
      key.error().is<fse::BackupEncryptionWrongKey>() ? "wrong_passphrase" : "declaration_unusable";
  audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_key_unwrap_failed",
                          {{"destination_id", destination_id},
                           {"reason", reason},
                           {"consecutive_failures", count},
                           {"source", source_text}});
  return key;
}

void emit_rewrap_failed(std::string_view destination_id, std::string_view reason, bool by_recovery_code) {
  audit_emit::emit_failed(audit_emit::bundle_lifecycle_failed, "backup_key_rewrap_failed",
                          {{"destination_id", destination_id},
                           {"reason", reason},
                           {"source", std::string_view(by_recovery_code ? "recovery_code" : "passphrase")}});
}

}  // namespace quillstow::envelope
