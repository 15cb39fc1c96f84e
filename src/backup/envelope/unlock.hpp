// Unlocking a destination with a typed or remembered passphrase, the audit events of each
// attempt and of a failed rewrap, and the process-wide count of consecutive failed attempts.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

enum class UnlockSource {
  Supplied,  // the user has just typed it
  Cache,     // remembered for the destination on this computer
};

// "supplied" or "cache", as events write it.
std::string_view unlock_source_text(UnlockSource s);

}  // namespace quillstow

namespace quillstow::envelope {

// Unwraps the data key and records the attempt. A typed success clears the destination's count
// and a typed failure raises it; a remembered passphrase neither raises nor clears it.
std::expected<SecretKey, FileServiceError> unlock_with_secret(const EncryptionDeclaration& d,
                                                              std::string_view destination_id,
                                                              ByteSpan passphrase, UnlockSource source);

// The consecutive failures of one destination, saturating at 4294967295; answers the new count.
std::uint32_t count_unwrap_failure(std::string_view destination_id);
void reset_unwrap_failures(std::string_view destination_id);
// The count as it stands (0 for a destination without failures).
std::uint32_t unwrap_failures(std::string_view destination_id);

// `backup_key_rewrap_failed` with the reason word and whether a recovery code authorised it.
void emit_rewrap_failed(std::string_view destination_id, std::string_view reason, bool by_recovery_code);

}  // namespace quillstow::envelope
