// Groups of canvas instances on one page, nestable to depth 63: creation with its checks,
// deletion with everything nested, listing, and putting instances in and taking them out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/db.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

struct GroupDto {
  std::string id;
  std::string page_id;
  std::optional<std::string> parent_group_id;
  std::string settings;
  std::uint32_t schema_version = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  friend bool operator==(const GroupDto&, const GroupDto&) = default;
};

struct GroupAncestry {
  std::uint32_t max_depth = 0;  // steps from the group up to the highest ancestor reached
  bool at_limit = false;        // the walk was cut off by its bound
};

struct GroupDeleteOutcome {
  std::uint64_t cascaded_child_groups = 0;
  std::uint64_t ungrouped_instances = 0;

  friend bool operator==(const GroupDeleteOutcome&, const GroupDeleteOutcome&) = default;
};

namespace groups {

// A group without parent has depth 0; the deepest allowed is 63 (a chain of 64 groups).
inline constexpr std::uint32_t max_depth = 63;
// How far `ancestry` walks up; also what stops it on a parent chain that loops.
inline constexpr std::uint32_t ancestry_walk_bound = 64;
inline constexpr std::size_t max_settings_bytes = 65536;

// The operations on `NotebookConnection` take the connection lock for their whole run; the
// writing ones refuse a read-only notebook before locking. The others work on a connection
// whose lock the caller holds, inside the caller's transaction where there is one.

std::expected<GroupDto, FileServiceError> create(const NotebookConnection& conn, std::string_view page_id,
                                                 const std::optional<std::string>& parent_group_id,
                                                 std::string_view settings);
// Checks in order: settings size (`InvalidPosition`), page, parent (missing, other page, depth).
std::expected<GroupDto, FileServiceError> insert(const sqlite::Database& db, std::string_view page_id,
                                                 const std::optional<std::string>& parent_group_id,
                                                 std::string_view settings);

// Deletes the group with every group nested in it; their members stay on the page ungrouped.
std::expected<GroupDeleteOutcome, FileServiceError> delete_cascade(const NotebookConnection& conn,
                                                                   std::string_view group_id);

// The page's groups, flat, by created_at then id.
std::expected<std::vector<GroupDto>, FileServiceError> list_for_page(const NotebookConnection& conn,
                                                                     std::string_view page_id);
std::expected<std::vector<GroupDto>, FileServiceError> list_for_page_unlocked(const sqlite::Database& db,
                                                                              std::string_view page_id);

// Every instance must exist and lie on the group's page; the first that does not ends the call
// before anything is changed.
std::expected<void, FileServiceError> assign(const NotebookConnection& conn, std::string_view group_id,
                                             const std::vector<std::string>& instance_ids);
// Unknown ids change nothing and are no error.
std::expected<void, FileServiceError> unassign(const NotebookConnection& conn,
                                               const std::vector<std::string>& instance_ids);

std::expected<GroupAncestry, FileServiceError> ancestry(const sqlite::Database& db,
                                                        std::string_view group_id);
std::expected<std::optional<std::string>, FileServiceError> page_of(const sqlite::Database& db,
                                                                    std::string_view group_id);
// Whether `sql`, with `param` bound to its one parameter, yields a row. `sql` is program text.
std::expected<bool, FileServiceError> row_exists(const sqlite::Database& db, std::string_view sql,
                                                 std::string_view param);

}  // namespace groups
}  // namespace quillstow
