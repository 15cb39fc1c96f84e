// Archiving a node (sidecar, then the mark on its own row), exporting a subtree to a
// "migrate-" file, and retrieving an archived node; with the subtree query they share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/archive_reason.hpp"
#include "notebook/db.hpp"
#include "notebook/node_archive.hpp"
#include "notebook/nodes.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::nodes {

// One node of a subtree with its distance from the subtree's root.
struct SubtreeRow {
  std::string id;
  std::string kind;
  std::optional<std::string> parent_id;
  std::string name;
  std::string position;
  bool is_archived = false;
  bool is_template = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::uint32_t depth = 0;
  friend bool operator==(const SubtreeRow&, const SubtreeRow&) = default;
};

// A subtree whose deepest node lies this many levels below its root is refused by the archive
// and the export.
inline constexpr std::uint32_t max_archive_depth = 64;

// On a locked connection: the node and everything below it, level by level from the root,
// each level in position-text order. An unknown id gives no rows.
sqlite::Result<std::vector<SubtreeRow>> load_subtree(const sqlite::Database& db, std::string_view id);

// The rows as a sidecar records them (without `depth`).
std::vector<node_archive::ArchivedNode> clone_rows(const std::vector<SubtreeRow>& rows);

// Writes the node's sidecar "<id>.tar.gz" into `archive_dir` (created if needed), then marks
// the node's own row archived with `reason` and `note`, in one write transaction. Writes
// "node_archived" on success and on every refusal that concerns the node.
std::expected<NodeRow, FileServiceError> archive_node(const NotebookConnection& conn, std::string_view id,
                                                      ArchiveReason reason,
                                                      const std::optional<std::string>& note,
                                                      const std::filesystem::path& archive_dir);

// Writes the node's subtree to "migrate-<id>-<unix seconds>.tar.gz" in `archive_dir` and
// returns the file's path as text. Changes nothing in the database.
std::expected<std::string, FileServiceError> migrate_node(const NotebookConnection& conn, std::string_view id,
                                                          const std::filesystem::path& archive_dir,
                                                          const Clock& clock = Clock::system());

// Clears the archive mark of the node's own row. Its sidecar is checked on the way and
// removed only if it verifies; a missing or damaged sidecar does not stop the retrieve but is
// reported with a failure event after the success event.
std::expected<NodeRow, FileServiceError> retrieve_node(const NotebookConnection& conn, std::string_view id,
                                                       const std::filesystem::path& archive_dir);

}  // namespace quillstow::nodes
