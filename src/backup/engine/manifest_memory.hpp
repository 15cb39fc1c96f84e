// What this computer remembers of the manifests it wrote or verified: their digests, by
// destination and generation, so that an older manifest put in a newer one's place (or under
// a new id) is caught wherever this computer saw the real one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillstow::backup::manifest_memory {

// The folder the digests are kept in, inside the application data folder. Until one is set
// (or after an empty path) nothing is remembered and every manifest passes.
void set_folder(const std::filesystem::path& folder);

// The folder below an application data folder that holds the digests.
std::filesystem::path folder_in(const std::filesystem::path& app_data_dir);

// Remembers the manifest `bytes` (as read or written in plain text) of `generation` at
// `destination_id`. Best effort: a digest that cannot be written only leaves that manifest
// unprotected.
void remember(std::string_view destination_id, std::string_view generation, std::string_view bytes);
// The same, given the SHA-256 (lower-case hex) of the bytes, for a manifest read as a stream.
void remember_digest(std::string_view destination_id, std::string_view generation, const std::string& digest);

// Forgets the generation once it was deleted.
void forget(std::string_view destination_id, std::string_view generation);

// Why `bytes` cannot be the manifest of `generation`: this computer remembers another one for
// that id, or remembers these bytes as another generation's. Nothing otherwise.
std::optional<std::string> replaced(std::string_view destination_id, std::string_view generation,
                                    std::string_view bytes);
// The same, given the SHA-256 (lower-case hex) of the bytes.
std::optional<std::string> replaced_digest(std::string_view destination_id, std::string_view generation,
                                           const std::string& digest);

}  // namespace quillstow::backup::manifest_memory
