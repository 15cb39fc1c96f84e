// One row of the search index as extracted and written, and the ids of a node's subtree that
// carry index rows from before a tree change to after it.
#pragma once

#include <string>
#include <vector>

namespace quillstow::search {

// Source kinds: "node", "canvas", "picture_caption", "calendar_event", "dataset_column",
// "dataset_cell", "tag", "meta". (source_kind, source_id, field) is unique in the table.
struct IndexRow {
  std::string source_kind;
  std::string source_id;
  std::string scope;  // the id of the node whose subtree the row belongs to
  std::string field;
  std::string text;  // exactly as extracted, never trimmed

  friend bool operator==(const IndexRow&, const IndexRow&) = default;
};

// A node and everything below it, in walk order (the node first, then level by level);
// `page_ids` are those of kind "page".
struct SubtreeIds {
  std::vector<std::string> node_ids;
  std::vector<std::string> page_ids;

  friend bool operator==(const SubtreeIds&, const SubtreeIds&) = default;
};

}  // namespace quillstow::search
