// The archive sidecar format: the node rows of a subtree (`nodes.jsonl`) and the manifest that
// describes them (`manifest.json`), built into a sidecar's bytes and read back with checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/record.hpp"
#include "json/records.hpp"
#include "notebook/archive_sidecar.hpp"

namespace quillstow::node_archive {

// One node row as a sidecar records it.
struct ArchivedNode {
  std::string id;
  std::string kind;  // "notebook", "group" or "page", as stored
  std::optional<std::string> parent_id;
  std::string name;
  std::string position;  // the stored key text
  bool is_archived = false;
  bool is_template = false;
  std::int64_t created_at = 0;  // Unix seconds
  std::int64_t updated_at = 0;
  friend bool operator==(const ArchivedNode&, const ArchivedNode&) = default;
};

// The content of `manifest.json`.
struct Manifest {
  std::uint32_t format_version = 0;
  std::string app;
  std::string checksum_algorithm;
  std::string root_node_id;
  std::vector<records::ManifestEntry> entries;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::uint32_t supported_format_version = 1;
inline constexpr std::string_view manifest_path = "manifest.json";
inline constexpr std::string_view nodes_path = "nodes.jsonl";

const json::RecordCodec<ArchivedNode>& archived_node_codec();
const json::RecordCodec<Manifest>& manifest_codec();

// One compact JSON line per row, each ended by a line feed, ordered by id (byte order; rows
// with equal ids keep their order). ArchiveIo "serialize_node: ..." if it cannot be built.
std::expected<std::string, FileServiceError> write_node_lines(std::span<const ArchivedNode> rows);

// A whole sidecar: `manifest.json` (format 1, "quillstow", "sha256", the root id and one entry
// with the size and digest of `nodes.jsonl`), then `nodes.jsonl`, in the fixed container.
// Equal rows and root id give equal bytes.
std::expected<std::string, FileServiceError> write_archive(std::span<const ArchivedNode> rows,
                                                           std::string_view root_node_id);

// Reads and checks a sidecar from its first byte: the container's checks, then the manifest
// ("manifest_missing", "manifest_parse: ", a newer format as ArchiveFormatTooNew), every
// listed entry ("entry_missing:", "size_mismatch:", "sha256_mismatch:" with the path) and the
// rows ("nodes_missing", "nodes_parse@<line>: "). Returns the rows in line order.
std::expected<std::vector<ArchivedNode>, FileServiceError> read_archive(ByteSource& in,
                                                                        const ReadLimits& limits = {});

}  // namespace quillstow::node_archive
