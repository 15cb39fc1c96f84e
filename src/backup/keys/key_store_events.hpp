// The audit events of the remembering machinery: what was stored, evicted or unavailable, with
// their fixed operation words, fields and reason words.
#pragma once

#include <string_view>

namespace quillstow {

// Why the Secret Service did not do what was asked.
enum class KeyStoreFailureReason { NoBackend, BackendRefused, BackendLocked, BackendError };

// "no_backend", "backend_refused", "backend_locked", "backend_error".
std::string_view failure_word(KeyStoreFailureReason reason);

}  // namespace quillstow

namespace quillstow::key_store {

inline constexpr std::string_view kStream = "quillstow.bundle_lifecycle";
inline constexpr std::string_view kFailedStream = "quillstow.bundle_lifecycle_failed";

// backup_key_cache_stored {destination_id, backend}
void emit_cache_stored(std::string_view destination_id, std::string_view backend);
// backup_key_cache_evicted {destination_id, reason}: "capped", "requested" or "stale".
void emit_cache_evicted(std::string_view destination_id, std::string_view reason);
// backup_key_store_unavailable {backend, reason}
void emit_store_unavailable(std::string_view backend, KeyStoreFailureReason reason);

}  // namespace quillstow::key_store
