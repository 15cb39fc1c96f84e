// Reading a destination's encryption declaration over any transport, which decides whether the
// destination is plain or its objects are sealed, and the error a declaration's JSON fault gives.
#pragma once

#include <expected>
#include <optional>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/stream_failure_error.hpp"
#include "backup/transport/backup_transport.hpp"
#include "json/decode_error.hpp"

namespace quillstow::envelope {

// `BackupEncryptionDeclarationInvalid` with the reader's message, and " at line L column C"
// when the error has a position.
FileServiceError declaration_json_error(const json::DecodeError& error);

// Nothing for a plain destination, or the declaration after the version rules. A destination
// without a declaration that still holds objects under keyed snapshot names lost its
// declaration: that is refused rather than read as plain, so that the next run cannot store
// the notebook unsealed beside its sealed objects.
std::expected<std::optional<EncryptionDeclaration>, FileServiceError> read_encryption_declaration(
    backup::BackupTransport& transport);

}  // namespace quillstow::envelope
