// The documents of sketch and rich-text instances: one opaque JSON text per instance in
// `sketch_instances` or `rich_text_instances`, seeded with fixed texts and replaced whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

// A document as stored: its text and the version of its format.
struct InstanceDoc {
  std::string data;
  std::uint32_t schema_version = 0;

  friend bool operator==(const InstanceDoc&, const InstanceDoc&) = default;
};

namespace instance_docs {

// The seeds, byte for byte.
inline constexpr std::string_view blank_sketch = R"({"v":1,"strokes":[]})";
inline constexpr std::string_view blank_rich_text = R"({"type":"doc","content":[{"type":"paragraph"}]})";
inline constexpr std::string_view heading_rich_text =
    R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1}}]})";

// The forms on `sqlite::Database` work on a connection the caller has locked (and in which it
// may have a transaction open); they take no lock and begin no transaction. The forms on
// `NotebookConnection` lock it themselves and refuse a read-only notebook where they write.

// `InstanceNotFound` for an id with no instance; `ConstraintViolation` 1555 when the instance
// has its sketch already.
std::expected<void, FileServiceError> seed_sketch_doc(const sqlite::Database& db,
                                                      std::string_view instance_id,
                                                      std::uint32_t schema_version);
sqlite::Result<std::optional<InstanceDoc>> read_sketch_doc(const sqlite::Database& db,
                                                           std::string_view instance_id);
std::expected<void, FileServiceError> update_sketch_doc(const sqlite::Database& db,
                                                        std::string_view instance_id, std::string_view data,
                                                        std::uint32_t schema_version);
// Seeds the blank sketch first when the instance has none yet (a picture's first strokes).
std::expected<void, FileServiceError> set_sketch_doc(const NotebookConnection& conn,
                                                     std::string_view instance_id, std::string_view data,
                                                     std::uint32_t schema_version);
std::expected<std::optional<InstanceDoc>, FileServiceError> get_sketch_doc(const NotebookConnection& conn,
                                                                           std::string_view instance_id);

// `heading` chooses the seed that opens with a level-1 heading.
std::expected<void, FileServiceError> seed_rich_text_doc(const sqlite::Database& db,
                                                         std::string_view instance_id,
                                                         std::uint32_t schema_version, bool heading);
std::expected<void, FileServiceError> seed_rich_text_doc_locked(const NotebookConnection& conn,
                                                                std::string_view instance_id,
                                                                std::uint32_t schema_version, bool heading);
sqlite::Result<std::optional<InstanceDoc>> read_rich_text_doc(const sqlite::Database& db,
                                                              std::string_view instance_id);
std::expected<void, FileServiceError> update_rich_text_doc(const sqlite::Database& db,
                                                           std::string_view instance_id,
                                                           std::string_view data,
                                                           std::uint32_t schema_version);
// Never seeds: an instance without its document row is `InstanceNotFound`.
std::expected<void, FileServiceError> set_rich_text_doc(const NotebookConnection& conn,
                                                        std::string_view instance_id, std::string_view data,
                                                        std::uint32_t schema_version);
std::expected<std::optional<InstanceDoc>, FileServiceError> get_rich_text_doc(const NotebookConnection& conn,
                                                                              std::string_view instance_id);

}  // namespace instance_docs
}  // namespace quillstow
