// A destination's encryption as the engine sees it: reading the declaration that makes a
// destination encrypted, and establishing one on an empty plain destination, which hands back
// the encrypted view of the destination.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "backup/envelope/encryption_declaration.hpp"
#include "backup/envelope/key_derivation.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/transport/backup_transport.hpp"
#include "backup/transport/envelope_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// Nothing for a plain destination; otherwise the declaration once its version and naming
// scheme are ones this build reads. Its cipher parameters are judged later, by whoever uses it.
std::expected<std::optional<EncryptionDeclaration>, FileServiceError> read_encryption_declaration(
    BackupTransport& transport);

// Wraps `data_key` under `passphrase` with `costs` and stores the first declaration of an empty
// plain destination, then reads it back. The transport and the data key are taken over: on
// success both move into the returned view; on failure the key is wiped and nothing is
// returned. When the declaration read back is not the one written (another process
// established the destination at the same moment), the answer is
// `BackupEncryptionAlreadyEstablished`, so that no caller remembers a key the destination does
// not carry.
std::expected<std::unique_ptr<EnvelopeTransport>, FileServiceError> establish_encryption(
    std::unique_ptr<BackupTransport> transport, ByteSpan passphrase, envelope::SecretKey data_key,
    const envelope::KdfCosts& costs);

}  // namespace quillstow::backup::engine
