/*
 * Chooses the `position` key that puts a node at a wanted place among its siblings, and rewrites
 * the keys of a whole sibling list when they need to be short again. Sibling order is the sort
 * order of the key text, so a place is turned into a key by reading the one or two keys around it
 * and forming one before, after or between them. Nothing here takes the connection lock or opens a
 * transaction; callers must do both where reads and writes have to hold together.
 */
#include "notebook/nodes_position.hpp"

#include "notebook/db.hpp"
#include "notebook/position_key.hpp"

namespace quillstow::nodes {
namespace {

// Runs a query that yields at most one text; nothing when it yields no row.
template <class... Args>
std::expected<std::optional<std::string>, FileServiceError> optional_text(const sqlite::Database& db,
                                                                          std::string_view sql,
                                                                          const Args&... args) {
  // Fixed texts, run on every insert: prepared once per connection.
  auto cached = db.prepare_cached(sql);
  // Three outcomes stay apart: an error, no row (an empty optional) and a text. Arguments are
  // bound in the order of the placeholder numbers.
  if (!cached) return std::unexpected(db::sqlite_error(cached.error()));
  sqlite::Statement& stmt = **cached;
  if (auto b = stmt.bind_all(args...); !b) return std::unexpected(db::sqlite_error(b.error()));
  auto row = stmt.step();
  if (!row) return std::unexpected(db::sqlite_error(row.error()));
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column<std::string>(0));
}

}  // namespace

// Gives nothing when the parent has no children.
std::expected<std::optional<std::string>, FileServiceError> end_sibling_position(
    const sqlite::Database& db, const std::optional<std::string>& parent_id, SiblingEnd end) {
  const bool first = end == SiblingEnd::First;
  // In SQL a comparison `parent_id = NULL` is never true, so the root level needs its own text
  // with IS NULL.
  if (!parent_id) {
    return optional_text(
        db, first ? "SELECT position FROM nodes WHERE parent_id IS NULL ORDER BY position ASC LIMIT 1"
                  : "SELECT position FROM nodes WHERE parent_id IS NULL ORDER BY position DESC LIMIT 1");
  }
  return optional_text(db,
                       first
                           ? "SELECT position FROM nodes WHERE parent_id = ?1 ORDER BY position ASC LIMIT 1"
                           : "SELECT position FROM nodes WHERE parent_id = ?1 ORDER BY position DESC LIMIT 1",
                       *parent_id);
}

// The comparison is strict, so the row holding `key` is not its own neighbour. With sibling keys
// "3f80", "80" and "8180", the next after "80" is "8180", the previous is "3f80", and the next
// after "8180" is nothing.
std::expected<std::optional<std::string>, FileServiceError> neighbour_position(
    const sqlite::Database& db, const std::optional<std::string>& parent_id, std::string_view key,
    Neighbour which) {
  const bool next = which == Neighbour::Next;
  if (!parent_id) {
    return optional_text(db,
                         next ? "SELECT position FROM nodes\n"
                                "WHERE parent_id IS NULL AND position > ?1\n"
                                "ORDER BY position ASC LIMIT 1"
                              : "SELECT position FROM nodes\n"
                                "WHERE parent_id IS NULL AND position < ?1\n"
                                "ORDER BY position DESC LIMIT 1",
                         key);
  }
  return optional_text(db,
                       next ? "SELECT position FROM nodes\n"
                              "WHERE parent_id = ?2 AND position > ?1\n"
                              "ORDER BY position ASC LIMIT 1"
                            : "SELECT position FROM nodes\n"
                              "WHERE parent_id = ?2 AND position < ?1\n"
                              "ORDER BY position DESC LIMIT 1",
                       key, *parent_id);
}

std::expected<std::string, FileServiceError> sibling_position(const sqlite::Database& db,
                                                              const std::optional<std::string>& parent_id,
                                                              std::string_view sibling_id) {
  auto key = parent_id ? optional_text(db, "SELECT position FROM nodes WHERE id = ?1 AND parent_id = ?2",
                                       sibling_id, *parent_id)
                       : optional_text(db, "SELECT position FROM nodes WHERE id = ?1 AND parent_id IS NULL",
                                       sibling_id);
  if (!key) return std::unexpected(key.error());
  // An id without a row and an id under another parent get the same answer, since the query
  // matches both columns at once.
  if (!*key) return std::unexpected(FileServiceError(fse::InvalidPosition{"sibling_id_not_under_parent"}));
  return std::move(**key);
}

// Forms a key but reserves nothing: the caller must insert under the same lock, or be ready for
// the key to be taken.
std::expected<std::string, FileServiceError> position_for_insert(const sqlite::Database& db,
                                                                 const std::optional<std::string>& parent_id,
                                                                 const NodePosition& place) {
  using R = std::expected<std::string, FileServiceError>;
  auto at_end = [&](SiblingEnd end) -> R {
    auto key = end_sibling_position(db, parent_id, end);
    if (!key) return std::unexpected(key.error());
    // With no children yet, both ends are the same place and the list starts at `first_position`.
    if (!*key) return std::string(first_position);
    return end == SiblingEnd::Last ? position_after(**key) : position_before(**key);
  };
  auto beside = [&](const std::string& sibling_id, Neighbour side) -> R {
    auto own = sibling_position(db, parent_id, sibling_id);
    if (!own) return std::unexpected(own.error());
    auto other = neighbour_position(db, parent_id, *own, side);
    if (!other) return std::unexpected(other.error());
    // The lower key goes first into `position_between`, so the node's own key is the first
    // argument on this side and the second one on the other. Without a neighbour the sibling is at
    // the end of the list, and one key is enough.
    if (side == Neighbour::Next) return *other ? position_between(*own, **other) : position_after(*own);
    return *other ? position_between(**other, *own) : position_before(*own);
  };
  // One overload per kind of place; a new kind does not compile until it is handled here.
  struct Visitor {
    decltype(at_end)& end;
    decltype(beside)& side;
    R operator()(const node_position::Append&) const { return end(SiblingEnd::Last); }
    R operator()(const node_position::Prepend&) const { return end(SiblingEnd::First); }
    R operator()(const node_position::After& a) const { return side(a.sibling_id, Neighbour::Next); }
    R operator()(const node_position::Before& b) const { return side(b.sibling_id, Neighbour::Previous); }
  };
  return std::visit(Visitor{at_end, beside}, place);
}

std::vector<std::string> respaced_positions(std::size_t count) {
  // Bodies of one fixed length L: a first byte in 0x01..0x7f (below the terminator, so every key
  // sorts before "80" and the next append starts there again) and L-1 free bytes. L is the least
  // that leaves at least one free key between neighbours, so an insert between two of them stays
  // short too.
  using Wide = unsigned __int128;
  // One byte gives 127 values, enough for up to 62 children, as 2 * 63 = 126. With 63 children 2 *
  // 64 = 128 no longer fits, so the length becomes 2 and the space 127 * 256 = 32512. A count of 0
  // passes through and gives an empty list.
  std::size_t length = 1;
  Wide space = 127;
  while (space < 2 * (static_cast<Wide>(count) + 1)) {
    ++length;
    space *= 256;
  }
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Spreads the keys evenly and leaves room before the first and after the last. For 3 children
    // the values are 127/4 = 31, 254/4 = 63 and 381/4 = 95, so the bodies are 0x20, 0x40 and 0x60.
    // The space is at least twice `count` + 1, so neighbouring values differ by 2 or more.
    Wide value = (static_cast<Wide>(i) + 1) * space / (static_cast<Wide>(count) + 1);
    PositionBody body(length);
    // Fills from the last byte back to the second, most significant byte first, so that byte order
    // equals number order. For the first of 63 children the value is 32512/64 = 508: the last byte
    // is 508 % 256 = 252 and 1 is left for the first byte, which becomes 0x02.
    for (std::size_t b = length; b-- > 1;) {
      body[b] = static_cast<std::uint8_t>(value % 256);
      value /= 256;
    }
    // What is left is below 127 because the value is below `space`, so this byte cannot pass 0x7f.
    body[0] = static_cast<std::uint8_t>(0x01 + value);
    keys.push_back(encode_position(body));
  }
  return keys;
}

// Must run inside the caller's transaction or savepoint: a failure between the two rounds of
// updates would otherwise leave children with their temporary keys. The order of the children is
// kept; their keys are replaced.
std::expected<void, FileServiceError> respace_children(const sqlite::Database& db,
                                                       const std::optional<std::string>& parent_id) {
  auto fail = [](const sqlite::Error& e) { return std::unexpected(db::sqlite_error(e)); };
  std::vector<std::string> ids;
  {
    // IS matches NULL as well as a value, so one text serves the root level too. The block ends
    // this statement before the updates change the column it sorts by.
    auto stmt = db.prepare("SELECT id FROM nodes WHERE parent_id IS ?1 ORDER BY position ASC");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, parent_id); !b) return fail(b.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ids.push_back(stmt->column<std::string>(0));
    }
  }
  // The new keys may equal old keys of other siblings, and the pair (parent, key) is unique row
  // by row: first every child gets a key no hexadecimal key can be ("x" and its own id), then
  // its new one.
  if (auto cleared = db.execute("UPDATE nodes SET position = 'x' || id WHERE parent_id IS ?1", parent_id);
      !cleared)
    return fail(cleared.error());
  // The ids were read in key order and these keys ascend, so pairing them by index keeps the
  // order.
  const std::vector<std::string> keys = respaced_positions(ids.size());
  auto update = db.prepare("UPDATE nodes SET position = ?1 WHERE id = ?2");
  if (!update) return fail(update.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite accepts new bindings only on a statement that has been reset since its last run.
    update->reset();
    if (auto b = update->bind_all(keys[i], ids[i]); !b) return fail(b.error());
    if (auto r = update->run(); !r) return fail(r.error());
  }
  return {};
}

}  // namespace quillstow::nodes
