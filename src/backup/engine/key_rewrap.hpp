// The data key of an encrypted destination under a new passphrase (the body of both passphrase
// rotations), the one stored manifest a candidate data key is tested against, and importing a
// recovery code by opening that manifest with the key it carries.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/transport/backup_transport.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::engine {

// How the caller came by the data key it asks to rewrap; events write it as `source`.
enum class RewrapSource { Passphrase, RecoveryCode };

enum class RecoveryCodeImport {
  Imported,          // the key opens the probe manifest
  WrongDestination,  // it does not
  Indeterminate,     // no manifest or no declaration: nothing to test against
};

// Rewrites the declaration of the plain transport `transport` so that `new_passphrase` opens
// `data_key`, proving the new declaration before writing it and comparing it after. On success
// the old passphrase no longer opens the destination. `data_key` stays the caller's.
std::expected<void, FileServiceError> rewrap_data_key(BackupTransport& transport,
                                                      const envelope::SecretKey& data_key,
                                                      ByteSpan new_passphrase, RewrapSource source);

// The stored bytes (sealed on an encrypted destination) of the root "manifest.json" when there
// is one, else of the generation manifest whose key sorts last; nothing when there is none.
std::expected<std::optional<std::string>, FileServiceError> fetch_probe_manifest(BackupTransport& transport);

// Whether `candidate` is the data key of the destination behind the plain `transport`. A key
// that does not open the probe manifest counts a failed attempt for `destination_id`; one
// that does clears the count. Stores nothing.
std::expected<RecoveryCodeImport, FileServiceError> import_recovery_code(BackupTransport& transport,
                                                                         const envelope::SecretKey& candidate,
                                                                         std::string_view destination_id);

}  // namespace quillstow::backup::engine
