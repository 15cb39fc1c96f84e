/*
 * Takes a node's subtree out of the SQLite table into a gzip sidecar and switches the archive mark
 * on the node's own row on and off. Archive and export share one path: `load_subtree`, `deepest`
 * against the limit, `clone_rows`, `write_archive`, `write_sidecar_file`; archive runs it inside
 * its write transaction, export only after the lock is gone. Retrieve reads the sidecar back only
 * to judge it, then clears the mark. Each operation refuses a read-only connection and does its
 * database work in a lambda that holds the connection lock. Events raised there wait in an
 * `AfterUnlock` that must be flushed after the lambda has returned.
 */
#include "notebook/node_archive_ops.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include "audit/audit_emit.hpp"
#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "notebook/archive_sidecar.hpp"
#include "notebook/node_archive_files.hpp"
#include "notebook/nodes_internal.hpp"

namespace quillstow::nodes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view op_archived = "node_archived";
constexpr std::string_view op_migrated = "node_migrated";
constexpr std::string_view op_retrieved = "node_retrieved";
// Stands in for the kind in failure events raised before a row has been read.
constexpr std::string_view unknown_kind = "<unknown>";

using detail::AfterUnlock;

FileServiceError sql_failure(const sqlite::Error& e) { return db::sqlite_error(e); }

// The subtree query. Besides the levels it lists, it stops descending once a level lies as
// deep as the table has rows: no tree reaches that, but a hand-edited database whose parent
// links form a loop would otherwise make the recursion endless.
constexpr std::string_view subtree_sql =
    "WITH RECURSIVE subtree(id, kind, parent_id, name, position,\n"
    "is_archived, is_template, created_at, updated_at, depth) AS (\n"
    "SELECT id, kind, parent_id, name, position,\n"
    "is_archived, is_template, created_at, updated_at, 0\n"
    "FROM nodes WHERE id = ?1\n"
    "UNION ALL\n"
    "SELECT n.id, n.kind, n.parent_id, n.name, n.position,\n"
    "n.is_archived, n.is_template, n.created_at, n.updated_at, s.depth + 1\n"
    "FROM nodes n\n"
    "JOIN subtree s ON n.parent_id = s.id\n"
    "WHERE s.depth < (SELECT count(*) FROM nodes)\n"
    ") SELECT id, kind, parent_id, name, position,\n"
    "is_archived, is_template, created_at, updated_at, depth\n"
    "FROM subtree ORDER BY depth ASC, position ASC";

struct KindAndFlag {
  std::string kind;
  bool is_archived = false;
};

// Three outcomes: an error if SQLite fails, an empty optional if no row has this id, otherwise the
// kind and flag. Callers must test both layers before using the value.
sqlite::Result<std::optional<KindAndFlag>> read_kind_and_flag(const sqlite::Database& db,
                                                              std::string_view id) {
  auto stmt = db.prepare("SELECT kind, is_archived FROM nodes WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<KindAndFlag>();
  return KindAndFlag{stmt->column<std::string>(0), stmt->column<std::int64_t>(1) != 0};
}

// The kind of the node that archive or retrieve (`op`) works on, which must be archived or not
// as `want_archived` says; a missing node or one in the other state is that operation's
// refusal, its event written once the lock is released.
std::expected<std::string, FileServiceError> find_node(const sqlite::Database& db, std::string_view id,
                                                       std::string_view op, bool want_archived,
                                                       AfterUnlock& after) {
  auto node = read_kind_and_flag(db, id);
  // A database failure is returned without queuing an event; only the refusals below queue one.
  if (!node) return std::unexpected(sql_failure(node.error()));
  if (!*node) {
    after.failed(op, id, std::string(unknown_kind), "not_found");
    return std::unexpected(fse::NodeNotFound{std::string(id)});
  }
  // One comparison serves both callers. Archive passes false, so a node already marked gives true
  // != false and ends at "already_archived"; retrieve passes true, so an unmarked node ends at
  // "not_archived".
  if ((*node)->is_archived != want_archived) {
    if (want_archived) {
      after.failed(op, id, (*node)->kind, "not_archived");
      return std::unexpected(fse::NotArchived{std::string(id)});
    }
    after.failed(op, id, (*node)->kind, "already_archived");
    return std::unexpected(fse::AlreadyArchived{std::string(id)});
  }
  return std::move((*node)->kind);
}

// The largest `depth` in the rows, where the root counts as 0. No rows also give 0, and the order
// of the rows does not matter.
std::uint32_t deepest(const std::vector<SubtreeRow>& rows) {
  std::uint32_t d = 0;
  for (const SubtreeRow& r : rows) d = std::max(d, r.depth);
  return d;
}

// What the retrieve found of the node's sidecar.
struct SidecarCheck {
  // Missing is the default, so a plain `{}` returned by `check_sidecar` means that no sidecar
  // could be opened.
  enum class State { Verified, Missing, Corrupt } state = State::Missing;
  std::string detail;
};

// Any refusal by the folder or name rules becomes an empty result. Retrieve therefore reports such
// a sidecar as missing and removes nothing.
std::optional<fs::path> sidecar_path(const fs::path& archive_dir, std::string_view id) {
  // The folder and the name come from a bundle that may have been made elsewhere: neither may
  // lead the open (or the removal after it) out of the bundle's own `.archive`.
  auto dir = node_archive::resolve_archive_dir(archive_dir);
  if (!dir) return std::nullopt;
  auto path = check_sidecar_name(*dir, node_archive::sidecar_file_name(id));
  if (!path) return std::nullopt;
  return *path;
}

// Runs the full read with all its checks but keeps only the verdict. No outcome is an error to the
// caller, which is what lets retrieve go on whatever state the file is in.
SidecarCheck check_sidecar(const fs::path& archive_dir, std::string_view id) {
  const auto path = sidecar_path(archive_dir, id);
  if (!path) return {};
  auto fd = file_ops::open_regular_nofollow(*path);
  if (!fd) return {};
  // `source` reads through the descriptor held by `fd`, so `fd` has to stay in scope until
  // `read_archive` returns.
  node_archive::FdSource source(fd->get());
  auto rows = node_archive::read_archive(source);
  if (rows) return {SidecarCheck::State::Verified, {}};
  const FileServiceError& e = rows.error();
  std::string detail;
  // The detail ends up in the failure event, so the two specific errors get short forms. A
  // manifest of format 2 read where 1 is supported gives "format_too_new 2>1". Any other error, a
  // failed read included, also counts as Corrupt and carries its general message.
  if (auto* c = e.get_if<fse::ArchiveCorrupt>()) {
    detail = c->reason;
  } else if (auto* n = e.get_if<fse::ArchiveFormatTooNew>()) {
    detail = "format_too_new " + std::to_string(n->observed) + ">" + std::to_string(n->supported);
  } else {
    detail = e.message();
  }
  return {SidecarCheck::State::Corrupt, std::move(detail)};
}

}  // namespace

// Any failing step drops the rows gathered so far, so callers get the whole subtree or an error.
// If parent links form a loop, ids can repeat: with only A and B in the table, each the other's
// parent, starting at A gives A at 0, B at 1 and A at 2, where the query's depth bound of two rows
// stops it.
sqlite::Result<std::vector<SubtreeRow>> load_subtree(const sqlite::Database& db, std::string_view id) {
  auto stmt = db.prepare(subtree_sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = stmt->bind(1, id); !b) return std::unexpected(b.error());
  std::vector<SubtreeRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // Columns count from 0, so 9 is `depth`, the last one in the final SELECT of `subtree_sql`.
    const std::int64_t depth = stmt->column<std::int64_t>(9);
    // Checked before the cast to 32 bits below, which would otherwise wrap: 4294967296 would turn
    // into depth 0.
    if (depth < 0 || depth > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(
          sqlite::Error{20, "integer " + std::to_string(depth) + " out of range at column 9"});
    // The column numbers follow the final SELECT list of `subtree_sql`, and the values follow the
    // field order of `SubtreeRow`; a change to one needs the same change in the others.
    rows.push_back(SubtreeRow{stmt->column<std::string>(0), stmt->column<std::string>(1),
                              stmt->column<std::optional<std::string>>(2), stmt->column<std::string>(3),
                              stmt->column<std::string>(4), stmt->column<std::int64_t>(5) != 0,
                              stmt->column<std::int64_t>(6) != 0, stmt->column<std::int64_t>(7),
                              stmt->column<std::int64_t>(8), static_cast<std::uint32_t>(depth)});
  }
  return rows;
}

// Keeps the order of the rows. `write_archive` orders them by id itself, so the level order of the
// query has no effect on the sidecar's bytes.
std::vector<node_archive::ArchivedNode> clone_rows(const std::vector<SubtreeRow>& rows) {
  std::vector<node_archive::ArchivedNode> out;
  out.reserve(rows.size());
  for (const SubtreeRow& r : rows)
    out.push_back({r.id, r.kind, r.parent_id, r.name, r.position, r.is_archived, r.is_template, r.created_at,
                   r.updated_at});
  return out;
}

std::expected<NodeRow, FileServiceError> archive_node(const NotebookConnection& conn, std::string_view id,
                                                      ArchiveReason reason,
                                                      const std::optional<std::string>& note,
                                                      const fs::path& archive_dir) {
  // Comes before the read-only check, so a bad reason is reported even on a read-only bundle. No
  // lock is held yet, so the event can be written directly instead of being queued.
  auto validated = archive_reason::validate(reason, note);
  if (!validated) {
    emit_mutation_failed(op_archived, id, unknown_kind, "invalid_lifecycle");
    return std::unexpected(fse::InvalidLifecycle{validated.error().message()});
  }
  if (conn.read_only()) return std::unexpected(fse::ReadOnlyBundle{});
  // Taken from the validated result, not from the argument. The queued event keeps this view, so
  // the text behind it must last until `after.flush()`.
  const std::string_view reason_word = archive_reason_word(validated->reason);

  // Declared outside the lambda so that it outlives the lock guard inside it.
  AfterUnlock after;
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    // Immediate mode takes SQLite's write lock at the start, so no other connection can change the
    // tree between the checks below and the UPDATE.
    auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(sql_failure(tx.error()));

    auto found = find_node(db, id, op_archived, false, after);
    if (!found) return std::unexpected(found.error());
    const std::string& kind = *found;
    // Only the refusal matters here; the value of a successful result is not used.
    if (auto g = archived_ancestor_depth(db, id, op_archived); !g) return std::unexpected(g.error());

    auto rows = load_subtree(db, id);
    if (!rows) return std::unexpected(sql_failure(rows.error()));
    // The root is depth 0, so a chain reaching depth 63 (64 levels in all) passes and one reaching
    // depth 64 is refused.
    if (const std::uint32_t depth = deepest(*rows); depth >= max_archive_depth) {
      after.failed(op_archived, id, kind, "exceeds_max_depth");
      return std::unexpected(fse::CloneDepthExceeded{depth});
    }
    // A notebook may be archived over branches that already are; anything else may not, so
    // that one retrieve brings back everything one archive put away.
    if (kind != "notebook") {
      // Starts at 1 because the query sorts by depth, which puts the node itself at index 0, and
      // `find_node` has already established that it is not archived. The first hit is on the
      // shallowest level that has one, and its id goes into the error.
      for (std::size_t i = 1; i < rows->size(); ++i) {
        if (!(*rows)[i].is_archived) continue;
        after.failed(op_archived, id, kind, "scope_contains_archived");
        return std::unexpected(fse::ScopeContainsArchived{(*rows)[i].id});
      }
    }

    // Built from rows read before the UPDATE, so the sidecar records the node itself as not
    // archived.
    auto bytes = node_archive::write_archive(clone_rows(*rows), id);
    if (!bytes) return std::unexpected(bytes.error());
    auto dir = node_archive::ensure_archive_dir(archive_dir);
    if (!dir) return std::unexpected(dir.error());
    // The file is in place before the row is marked, so a failed write returns here with the mark
    // never set. Archiving the same id again uses the same name, and the rename replaces the
    // earlier file.
    if (auto w = node_archive::write_sidecar_file(*dir, node_archive::sidecar_file_name(id), *bytes); !w)
      return std::unexpected(w.error());

    // Marks this one row and leaves the descendants' flags alone. That is why retrieve has only
    // one row to clear, and why branches archived earlier under a notebook keep their own marks.
    if (auto u = db.execute("UPDATE nodes\n"
                            "SET is_archived = 1, archive_reason = ?2, archive_note = ?3,\n"
                            "archived_at = unixepoch(), updated_at = unixepoch()\n"
                            "WHERE id = ?1",
                            id, reason_word, validated->note);
        !u)
      return std::unexpected(sql_failure(u.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(sql_failure(c.error()));

    // Read again after the commit and still under the lock, so the returned row carries the times
    // that SQLite set.
    auto row = query_node_row(db, id);
    if (!row) return std::unexpected(sql_failure(row.error()));
    // The row is copied into the closure because it runs after the lambda's locals are gone.
    after.then([row = *row, reason_word] {
      audit_emit::emit(hierarchy_stream, op_archived,
                       {{"node_id", row.id},
                        {"kind", node_kind_text(row.kind)},
                        {"parent_id", row.parent_id.value_or("")},
                        {"reason", reason_word}});
    });
    return *row;
  }();
  // The guard was destroyed when the lambda returned, so the events are written without the lock,
  // for refusals as well as for success.
  after.flush();
  return result;
}

// Accepts a node whether it is archived or not. The lock covers only the reading; compressing and
// writing the file happen after it is released, so they do not hold up other users of the
// connection.
std::expected<std::string, FileServiceError> migrate_node(const NotebookConnection& conn, std::string_view id,
                                                          const fs::path& archive_dir, const Clock& clock) {
  if (conn.read_only()) return std::unexpected(fse::ReadOnlyBundle{});

  // What is still needed once the lock is released, held as copies independent of the connection.
  struct Taken {
    std::string kind;
    std::vector<node_archive::ArchivedNode> rows;
  };
  AfterUnlock after;
  auto taken = [&]() -> std::expected<Taken, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    auto node = read_kind_and_flag(db, id);
    if (!node) return std::unexpected(sql_failure(node.error()));
    if (!*node) {
      after.failed(op_migrated, id, std::string(unknown_kind), "not_found");
      return std::unexpected(fse::NodeNotFound{std::string(id)});
    }
    // A single SELECT reads the whole subtree, so the rows belong to one state of the database
    // even though no transaction is opened here.
    auto rows = load_subtree(db, id);
    if (!rows) return std::unexpected(sql_failure(rows.error()));
    if (const std::uint32_t depth = deepest(*rows); depth >= max_archive_depth) {
      after.failed(op_migrated, id, (*node)->kind, "exceeds_max_depth");
      return std::unexpected(fse::CloneDepthExceeded{depth});
    }
    return Taken{(*node)->kind, clone_rows(*rows)};
  }();
  // Flushed before `taken` is tested, so that a refusal's event is written before the early
  // return.
  after.flush();
  if (!taken) return std::unexpected(taken.error());

  auto bytes = node_archive::write_archive(taken->rows, id);
  if (!bytes) return std::unexpected(bytes.error());
  auto dir = node_archive::ensure_archive_dir(archive_dir);
  if (!dir) return std::unexpected(dir.error());
  // The time has whole seconds: at 1700000000 the name is "migrate-<id>-1700000000.tar.gz", and a
  // second export of the node within that second gets the same name.
  const std::string name = node_archive::export_file_name(id, clock.unix_seconds());
  auto path = node_archive::write_sidecar_file(*dir, name, *bytes);
  if (!path) return std::unexpected(path.error());

  // Written directly, as the lock is already released, and only once the file is in place. It
  // carries the file name without its folder.
  audit_emit::emit(hierarchy_stream, op_migrated,
                   {{"node_id", id}, {"kind", taken->kind}, {"basename", name}});
  return utf8::decode_lossy(path->native());
}

std::expected<NodeRow, FileServiceError> retrieve_node(const NotebookConnection& conn, std::string_view id,
                                                       const fs::path& archive_dir) {
  if (conn.read_only()) return std::unexpected(fse::ReadOnlyBundle{});

  AfterUnlock after;
  auto result = [&]() -> std::expected<NodeRow, FileServiceError> {
    auto guard = db::lock_connection(conn);
    if (!guard) return std::unexpected(guard.error());
    const sqlite::Database& db = guard->database();
    auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!tx) return std::unexpected(sql_failure(tx.error()));

    auto found = find_node(db, id, op_retrieved, true, after);
    if (!found) return std::unexpected(found.error());
    const std::string& kind = *found;

    // Nothing is restored from the sidecar (the rows never left the database): it is only
    // checked, and a problem with it is reported without stopping the retrieve.
    const SidecarCheck sidecar = check_sidecar(archive_dir, id);

    // Resets every archive column that `archive_node` sets, on this row only; descendants with a
    // mark of their own stay archived.
    if (auto u = db.execute("UPDATE nodes\n"
                            "SET is_archived = 0, archive_reason = NULL, archive_note = NULL,\n"
                            "archived_at = NULL, updated_at = unixepoch()\n"
                            "WHERE id = ?1",
                            id);
        !u)
      return std::unexpected(sql_failure(u.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(sql_failure(c.error()));

    // A sidecar that failed its checks is left on disk. The path is resolved again here, so the
    // folder and name rules are applied afresh just before the removal.
    if (sidecar.state == SidecarCheck::State::Verified) {
      // Removed only once the retrieve is committed; a file that cannot go stays.
      if (const auto path = sidecar_path(archive_dir, id)) ::unlink(path->c_str());
    }

    auto row = query_node_row(db, id);
    if (!row) return std::unexpected(sql_failure(row.error()));
    // Queued ahead of the sidecar failures below, since the retrieve itself has succeeded by now.
    after.then([row = *row] { emit_mutation(op_retrieved, row); });
    // These events do not change the result: the caller still gets the row, and the events are the
    // only report of a sidecar problem.
    if (sidecar.state == SidecarCheck::State::Missing) {
      after.failed(op_retrieved, id, kind, "sidecar_missing");
    } else if (sidecar.state == SidecarCheck::State::Corrupt) {
      after.failed(op_retrieved, id, kind, "sidecar_corrupt: " + sidecar.detail);
    }
    return *row;
  }();
  after.flush();
  return result;
}

}  // namespace quillstow::nodes
