// What a failure of a sealing or opening stream means to the backup: the error the engine and
// the encrypting transport answer for it.
#pragma once

#include <string_view>

#include "backup/envelope/envelope_error.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::envelope {

// Malformed → `BackupEncryptionObjectMalformed` {key, 0, 35}; CorruptObject or WrongKey →
// `BackupEncryptionObjectCorrupt` {key}; Source → `BackupIo` "read"; Sink → `BackupIo` "stream"
// (each with the error kind's description); SourceLength → `BackupIo` "write" with the arrived
// and declared counts. `key` is the key as the caller passed it.
FileServiceError stream_failure_error(const EnvelopeError& error, std::string_view key);

// The kind alone: Malformed → `BackupEncryptionObjectMalformed` {key, 0, 35} (a whole-object
// open that knows the fetched length reports that itself); WrongKey or CorruptObject →
// `BackupEncryptionObjectCorrupt` {key}: a wrong data key and a damaged object read alike.
FileServiceError envelope_kind_error(EnvelopeFault fault, std::string_view key);

}  // namespace quillstow::envelope
