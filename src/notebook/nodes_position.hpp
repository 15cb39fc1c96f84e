// Where a node goes among its siblings: the four places a caller can ask for, the sibling
// queries behind them, and the key an insert at such a place gets.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "notebook/sqlite.hpp"

namespace quillstow {

namespace node_position {
struct Append {};
struct Prepend {};
struct After {
  std::string sibling_id;
};
struct Before {
  std::string sibling_id;
};
}  // namespace node_position

// Declared in this order: append, prepend, after, before.
using NodePosition =
    std::variant<node_position::Append, node_position::Prepend, node_position::After, node_position::Before>;

namespace nodes {

// The functions below run on a connection the caller has locked. An absent parent means the
// root level. Database failures are `Sqlite`; key refusals are `InvalidPosition`.

enum class SiblingEnd { First, Last };
enum class Neighbour { Next, Previous };

// The first or last key among the parent's children; nothing when it has none.
std::expected<std::optional<std::string>, FileServiceError> end_sibling_position(
    const sqlite::Database& db, const std::optional<std::string>& parent_id, SiblingEnd end);

// The key of the next sibling after `key`, or the previous one before it; nothing at the end.
std::expected<std::optional<std::string>, FileServiceError> neighbour_position(
    const sqlite::Database& db, const std::optional<std::string>& parent_id, std::string_view key,
    Neighbour which);

// The key of `sibling_id`, which must be a child of the parent: else "sibling_id_not_under_parent".
std::expected<std::string, FileServiceError> sibling_position(const sqlite::Database& db,
                                                              const std::optional<std::string>& parent_id,
                                                              std::string_view sibling_id);

// The key a new child gets at `place`: "80" for an only child, otherwise after the last, before
// the first, or between the named sibling and its neighbour. Reads only.
std::expected<std::string, FileServiceError> position_for_insert(const sqlite::Database& db,
                                                                 const std::optional<std::string>& parent_id,
                                                                 const NodePosition& place);

// Gives the parent's children new short keys, in the order they have now, spread evenly below
// "80" so that appends after them start again from "80". Used when the key an insert needs would
// pass the length cap; the caller holds the transaction that also writes the new child.
std::expected<void, FileServiceError> respace_children(const sqlite::Database& db,
                                                       const std::optional<std::string>& parent_id);

// The keys `respace_children` gives `count` siblings, in order.
std::vector<std::string> respaced_positions(std::size_t count);

}  // namespace nodes
}  // namespace quillstow
