// What this computer remembers of the manifests it wrote or verified: their digests, by the
// place the person reaches the destination from (a folder's canonical path, a saved
// destination's entry) and generation, with the identity marker it last saw there. An older
// manifest put in a newer one's place (or under a new id) is caught wherever this computer saw
// the real one, whatever the destination's marker says now; two copies of one destination are
// two places and never take each other's manifests for copies. A generation's own digest is
// also kept under the marker's identity, so that the same disk mounted at another path keeps
// what was seen of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/transport/backup_transport.hpp"

namespace quillstow::backup::manifest_memory {

// The folder the digests are kept in, inside the application data folder. Until one is set
// (or after an empty path) nothing is remembered and every manifest passes.
void set_folder(const std::filesystem::path& folder);

// The folder below an application data folder that holds the digests.
std::filesystem::path folder_in(const std::filesystem::path& app_data_dir);

// Remembers the manifest of `generation`, by the SHA-256 (lower-case hex) of its plain bytes as
// read or written, at the transport's place, and the marker identity seen there. Best effort: a
// digest that cannot be written only leaves that manifest unprotected.
void remember_digest(const BackupTransport& transport, std::string_view generation,
                     const std::string& digest);

// Forgets the generation once it was deleted.
void forget(const BackupTransport& transport, std::string_view generation);

// Why the manifest whose plain bytes have `digest` cannot be that of `generation`: this computer
// remembers another one for that id at this place, or remembers this one as another generation's
// there. When the destination's marker also changed since this computer last saw it, the reason
// says so. Nothing otherwise.
std::optional<std::string> replaced_digest(const BackupTransport& transport, std::string_view generation,
                                           const std::string& digest);

}  // namespace quillstow::backup::manifest_memory
