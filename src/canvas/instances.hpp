// The instance store: what is placed on a page's canvas, one row of `canvas_instances` each,
// with its placement, two-level stacking order, group and lifecycle, read back as `InstanceDto`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/archive_reason.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

// The six kinds, as stored. Compared byte for byte.
namespace instance_kind {
inline constexpr std::array<std::string_view, 6> words = {"picture",     "calendar",  "database",
                                                          "spreadsheet", "rich_text", "sketch"};
bool is_known(std::string_view kind);
}  // namespace instance_kind

// The geometry a caller passes in; `width` and `height` must be above 0 (the table checks).
struct InstancePlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t z_index = 0;

  friend bool operator==(const InstancePlacement&, const InstancePlacement&) = default;
};

// One instance as stored. The lifecycle state, reason and note are one value, so a record can
// never carry a reason or a note without being archived; `lifecycle_at` is copied as stored.
struct InstanceDto {
  std::string id;
  std::string page_id;
  std::string kind;
  std::string source_hash;
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t z_index = 0;
  std::int64_t z_minor = 0;
  std::string settings;
  std::uint32_t schema_version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> group_id;
  Lifecycle lifecycle;
  std::optional<std::int64_t> lifecycle_at;

  friend bool operator==(const InstanceDto&, const InstanceDto&) = default;
};

namespace instances {

// The 19 columns every instance read selects, in the order `map_row` reads them.
inline constexpr std::string_view columns =
    "id, page_id, kind, source_hash, x, y, width, height, z_index, settings, schema_version, "
    "created_at, updated_at, group_id, lifecycle, lifecycle_reason, lifecycle_note, lifecycle_at, z_minor";

// Places a new instance on top of its layer, on a connection the caller has locked (and in
// which it may have a transaction open). Checks the kind, then the page, then the blob.
std::expected<InstanceDto, FileServiceError> create(const sqlite::Database& db, std::string_view page_id,
                                                    std::string_view kind, std::string_view source_hash,
                                                    const InstancePlacement& placement,
                                                    std::string_view settings, std::uint32_t schema_version);

// The same in a deferred transaction of its own, under the connection lock; refuses a
// read-only notebook.
std::expected<InstanceDto, FileServiceError> create_in_txn(const NotebookConnection& conn,
                                                           std::string_view page_id, std::string_view kind,
                                                           std::string_view source_hash,
                                                           const InstancePlacement& placement,
                                                           std::string_view settings,
                                                           std::uint32_t schema_version);

// One row on a locked connection: nothing when no row has the id, the raw database error
// (or a conversion failure) otherwise.
sqlite::Result<std::optional<InstanceDto>> query_instance_row(const sqlite::Database& db,
                                                              std::string_view id);

// One row under the connection lock; allowed on a read-only notebook.
std::expected<std::optional<InstanceDto>, FileServiceError> get_locked(const NotebookConnection& conn,
                                                                       std::string_view id);

// Every instance of the page, archived ones too, in stacking order: z_index, z_minor,
// created_at, id. An unknown page gives an empty list.
std::expected<std::vector<InstanceDto>, FileServiceError> list_for_page(const NotebookConnection& conn,
                                                                        std::string_view page_id);
sqlite::Result<std::vector<InstanceDto>> list_for_page_unlocked(const sqlite::Database& db,
                                                                std::string_view page_id);

// Moves, resizes, restacks and replaces the settings. Without an explicit `z_minor` the order
// within the layer stays when the layer stays, and goes on top of the new layer otherwise.
std::expected<InstanceDto, FileServiceError> update_geometry(const NotebookConnection& conn,
                                                             std::string_view id,
                                                             const InstancePlacement& placement,
                                                             std::optional<std::int64_t> z_minor,
                                                             std::string_view settings);

// Deletes the instance; the schema's cascades take its documents, events and table with it
// and its blob's count goes down by trigger.
std::expected<void, FileServiceError> delete_in_txn(const NotebookConnection& conn, std::string_view id);

// Reads the 19 columns of `columns` from the statement's current row.
sqlite::Result<InstanceDto> map_row(const sqlite::Statement& row);

}  // namespace instances
}  // namespace quillstow
