// Copying every group and canvas instance of one page onto another inside the caller's
// transaction, with their documents and tables, remapping group parents, instance groups and
// caption anchors, and turning content into placeholders when a template is made.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "datasets/dataset_error.hpp"
#include "file_errors/file_service_error.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow::template_dispatch {

// Source instance id -> id of its copy.
using InstanceIdMap = std::unordered_map<std::string, std::string>;

// The settings keys a placeholder keeps from its source, in the order it writes them; an empty
// `only_kind` applies to every kind.
struct KeptKey {
  std::string_view key;
  std::string_view only_kind;
};
inline constexpr KeptKey PLACEHOLDER_KEPT_KEYS[] = {
    {"frameOutlineHidden", ""},
    {"frameAppearance", ""},
    {"backgroundTransparent", ""},
    {"hidden", ""},
    {"formField", ""},
    {"templateKeepContent", ""},
    {"renderMode", "picture"},
    {"reflow", "picture"},
    {"sizingMode", "picture"},
    {"rotation", "picture"},
    {"rotationSnapDeg", "picture"},
    {"rotationStepDecimals", "picture"},
    {"scale", "calendar"},
    {"layoutMode", "calendar"},
};

inline constexpr std::string_view copy_read_failed = "internal: copy read failed";

// On the caller's held connection: "page not found", "target is not a page" or
// "internal: copy read failed".
std::expected<void, std::string> require_page(const sqlite::Database& db, std::string_view page_id);

// Copies the groups (in passes, so a child listed before its parent still finds it) and then the
// instances of `source_page_id` onto `dest_page_id`. In `drop_content` mode pictures and
// calendars become placeholders on `placeholder_hash`, documents start blank, tables keep their
// columns and row count only, and scroll positions are dropped, unless an instance's settings
// hold `templateKeepContent` true. Both lists are read whole before the first insert, so a page
// copied onto itself is copied once. Stops at the first failure without rolling back: the
// caller's rollback discards the partial copy.
std::expected<InstanceIdMap, std::string> copy_instances(const sqlite::Database& db,
                                                         std::string_view source_page_id,
                                                         std::string_view dest_page_id, bool drop_content,
                                                         const std::optional<std::string>& placeholder_hash);

// The display texts of the store errors that end a copy.
std::string store_error_text(const FileServiceError& error);
std::string dataset_error_text(const DatasetError& error);

}  // namespace quillstow::template_dispatch
