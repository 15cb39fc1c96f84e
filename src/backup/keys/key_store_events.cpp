/*
 * Turns outcomes of the passphrase store into audit events on one stream, giving each kind of
 * event its own operation word. The failure event takes its reason text from failure_word, so one
 * enumerator reads the same in the log whichever caller reports it. Text fields are copied into
 * strings before they are handed on.
 */
#include "backup/keys/key_store_events.hpp"

#include <string>

#include "audit/audit_emit.hpp"

namespace quillstow {

std::string_view failure_word(KeyStoreFailureReason reason) {
  switch (reason) {
    case KeyStoreFailureReason::NoBackend:
      return "no_backend";
    case KeyStoreFailureReason::BackendRefused:
      return "backend_refused";
    case KeyStoreFailureReason::BackendLocked:
      return "backend_locked";
    case KeyStoreFailureReason::BackendError:
      return "backend_error";
  }
  // Reached for a value outside the four enumerators, which a cast could produce; it reads as a
  // general backend error.
  return "backend_error";
}

}  // namespace quillstow

namespace quillstow::key_store {

void emit_cache_stored(std::string_view destination_id, std::string_view backend) {
  audit_emit::emit(kStream, "backup_key_cache_stored",
                   {{"destination_id", std::string(destination_id)}, {"backend", std::string(backend)}});
}

void emit_cache_evicted(std::string_view destination_id, std::string_view reason) {
  audit_emit::emit(kStream, "backup_key_cache_evicted",
                   {{"destination_id", std::string(destination_id)}, {"reason", std::string(reason)}});
}

void emit_store_unavailable(std::string_view backend, KeyStoreFailureReason reason) {
  audit_emit::emit(kStream, "backup_key_store_unavailable",
                   {{"backend", std::string(backend)}, {"reason", std::string(failure_word(reason))}});
}

}  // namespace quillstow::key_store
