// The notebook bundle as a whole: its `format.json`, creating a bundle, opening one (lock,
// manifest, database, schema classification, then migration or read-only opening), and the
// listing of the bundles in a folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/records.hpp"
#include "notebook/bundle_path.hpp"
#include "notebook/db.hpp"
#include "notebook/notebook_lock.hpp"

namespace quillstow {

inline constexpr const char* kManifestFileName = "format.json";
inline constexpr const char* kDatabaseFileName = "notebook.db";
// What create writes into `created_by`.
inline constexpr const char* kCreatedBy = "quillstow-svc-file/0.9.3";

// The database's schema by its `user_version`, with the version seen.
struct SchemaState {
  enum class Kind {
    Current,         // 18: read-write
    NeedsMigration,  // 0 to 17: rollback copy, migration, read-write
    ReadOnly,        // 19: opened with the read-only flag
    TooNew,          // 20 and above: refused
  };
  Kind kind;
  std::uint32_t observed;
  friend bool operator==(const SchemaState&, const SchemaState&) = default;
};

// An open bundle, owned by the caller while the notebook is open. Going away closes this
// handle's connection first, then releases the lock.
struct OpenedBundle {
  std::filesystem::path root;  // canonical: absolute, no symbolic links
  records::FormatManifest manifest;
  NotebookLock lock;  // its notebook id is the manifest's
  NotebookConnection connection;
};

// One bundle found by `list_notebooks_in_root`.
struct NotebookListEntry {
  std::string name;  // the folder name without ".quillstow"
  std::string path;  // root joined with the folder name, as text
  std::string notebook_id;
  friend bool operator==(const NotebookListEntry&, const NotebookListEntry&) = default;
};

namespace bundle {

// Opens an existing bundle. The database must already be there: a bundle without
// `notebook.db` (a partial copy) is invalid rather than a new empty notebook.
std::expected<OpenedBundle, FileServiceError> open(const std::filesystem::path& path);

// Makes a new bundle in an existing folder: `format.json` (never replacing one) and a
// database migrated to the latest schema.
std::expected<OpenedBundle, FileServiceError> create(const std::filesystem::path& path);

// `create`; when it fails, removes `format.json` and `notebook.db` from the folder.
std::expected<OpenedBundle, FileServiceError> create_or_clean_up(const std::filesystem::path& path);

// Removes a folder made for a failed create, with everything in it (a link is removed, not
// followed); a failure is recorded as `notebook_create_cleanup_failed`.
void cleanup_failed_create(const std::filesystem::path& path);

// Reads and decodes `format.json`: `NotebookIo` "read_manifest" or `NotebookFormatInvalid`
// "malformed_manifest: ...".
std::expected<records::FormatManifest, FileServiceError> read_manifest(const std::filesystem::path& bundle);

// The manifest's own rules: the discriminator, and a semantic `format_version` of major 0.
std::expected<void, FileServiceError> validate_manifest(const records::FormatManifest& manifest);

// `format.json` as create writes it: pretty, members in declared order, no final newline.
std::string manifest_text(const records::FormatManifest& manifest);

SchemaState classify_version(std::uint32_t user_version);
// Reads `user_version` under the connection lock and classifies it.
std::expected<SchemaState, FileServiceError> classify_schema(const NotebookConnection& conn);

// The bundles directly inside `root` (no links followed, a valid manifest required), sorted by
// lower-cased name. An unreadable root gives an empty list.
std::vector<NotebookListEntry> list_notebooks_in_root(const std::filesystem::path& root);

}  // namespace bundle
}  // namespace quillstow
