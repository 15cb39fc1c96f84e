#include "dispatch/search_dispatch_parse.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "dispatch/content_frame.hpp"
#include "notebook/db.hpp"
#include "search/parse.hpp"
#include "search/plain.hpp"

namespace quillstow::search_dispatch {

namespace {

using search::parse::ScopeEntry;

constexpr std::string_view nodes_sql = "SELECT id, name FROM nodes WHERE kind = ?1 ORDER BY name LIMIT ?2";
constexpr std::string_view tags_sql = "SELECT name FROM tags ORDER BY name_folded LIMIT ?1";
constexpr std::string_view aliases_sql =
    "SELECT a.alias_name, t.name FROM tag_aliases a\n"
    "         JOIN tags t ON t.id = a.tag_id ORDER BY a.alias_folded LIMIT ?1";

std::uint32_t narrow(std::uint64_t offset) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(offset, std::numeric_limits<std::uint32_t>::max()));
}

// The notebooks and the sections of the table, read under the connection lock.
struct Scopes {
  NodeList notebooks;
  NodeList sections;
};
sqlite::Result<Scopes> read_scopes(const sqlite::Database& db) {
  auto notebooks = list_nodes_of_kind(db, "notebook");
  if (!notebooks) return std::unexpected(notebooks.error());
  auto sections = list_nodes_of_kind(db, "group");
  if (!sections) return std::unexpected(sections.error());
  return Scopes{std::move(*notebooks), std::move(*sections)};
}

// Counts the changes this process makes to the tree and the tags, on any notebook connection.
// Every query parse would otherwise read and sort every notebook and section (tens of
// milliseconds at ten thousand sections) while the user types; the table read last is reused
// until this count, or the file's data version (a commit by another connection), moves.
std::atomic<std::uint64_t> tree_changes{0};

void note_tree_change(void*, int, const char*, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "nodes") == 0 || std::strcmp(table, "tags") == 0 ||
      std::strcmp(table, "tag_aliases") == 0)
    tree_changes.fetch_add(1, std::memory_order_relaxed);
}

struct ScopeCache {
  std::mutex lock;
  std::uint64_t open_generation = 0;  // 0: empty
  std::uint64_t changes = 0;
  std::int64_t data_version = 0;
  Scopes scopes;
};
ScopeCache scope_cache;

// The notebooks and sections for the parse: the cached ones while nothing they come from has
// changed since they were read, else read again. Runs under the connection lock, so no change
// can land between taking the counts and reading the rows.
std::expected<Scopes, std::string> cached_scopes(const ActiveNotebook& active,
                                                 const NotebookConnection& store) {
  auto guard = db::lock_connection(store);
  if (!guard) return std::unexpected(guard.error().message());
  const sqlite::Database& db = **guard;
  // Installed on every call (the same function each time), so a connection opened since is
  // watched before anything is cached from it.
  sqlite3_update_hook(db.handle(), &note_tree_change, nullptr);
  auto version = db.query_value<std::int64_t>("PRAGMA data_version");
  if (!version) return std::unexpected(version.error().message);
  const std::uint64_t changes = tree_changes.load(std::memory_order_relaxed);
  {
    std::lock_guard hold(scope_cache.lock);
    if (scope_cache.open_generation == active.open_generation() && scope_cache.changes == changes &&
        scope_cache.data_version == *version)
      return scope_cache.scopes;
  }
  auto scopes = read_scopes(db);
  if (!scopes) return std::unexpected(scopes.error().message);
  std::lock_guard hold(scope_cache.lock);
  scope_cache.open_generation = active.open_generation();
  scope_cache.changes = changes;
  scope_cache.data_version = *version;
  scope_cache.scopes = *scopes;
  return std::move(*scopes);
}

// Runs the cached statement `sql` with `args` and then the listing limit (one more than is
// listed, to see a cut) bound, and hands every row to `row`.
template <class Row, class... Args>
sqlite::Result<void> for_each_row(const sqlite::Database& db, std::string_view sql, Row&& row,
                                  const Args&... args) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind_all(args..., max_listed + 1); !b) return b;
  for (;;) {
    auto step = (*stmt)->step();
    if (!step) return std::unexpected(step.error());
    if (!*step) return {};
    row(**stmt);
  }
}

// Tags by folded name, then aliases by folded alias; at most `max_listed` + 1 of each is read,
// enough to know whether the joined list is cut.
sqlite::Result<std::vector<command_dto::TagEntry>> list_tags(const sqlite::Database& db) {
  std::vector<command_dto::TagEntry> out;
  auto tags = for_each_row(db, tags_sql, [&](const sqlite::Statement& s) {
    out.push_back({s.column<std::string>(0), std::nullopt});
  });
  if (!tags) return std::unexpected(tags.error());
  auto aliases = for_each_row(db, aliases_sql, [&](const sqlite::Statement& s) {
    out.push_back({s.column<std::string>(0), s.column<std::string>(1)});
  });
  if (!aliases) return std::unexpected(aliases.error());
  return out;
}

}  // namespace

sqlite::Result<NodeList> list_nodes_of_kind(const sqlite::Database& db, std::string_view kind) {
  NodeList out;
  auto read = for_each_row(
      db, nodes_sql,
      [&](const sqlite::Statement& s) {
        out.entries.push_back({s.column<std::string>(0), s.column<std::string>(1)});
      },
      kind);
  if (!read) return std::unexpected(read.error());
  if (out.entries.size() > static_cast<std::size_t>(max_listed)) {
    out.entries.pop_back();
    out.truncated = true;
  }
  return out;
}

search::QueryNode convert_ast(const search::QueryNode& tree) { return tree; }

std::expected<command_dto::ParseSearchQueryReply, std::string> parse_search_query(
    NotebookHandle& handle, const command_dto::ParseSearchQueryRequest& req) {
  using Reply = command_dto::ParseSearchQueryReply;
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& active,
          const NotebookConnection& store) -> std::expected<Reply, std::string> {
        search::parse::CapabilityTable table = search::parse::capabilities();
        auto scopes = cached_scopes(active, store);
        if (!scopes) return std::unexpected(std::move(scopes.error()));
        // A notebook or section past the first 2000 by name cannot be named by a filter.
        table.notebooks = std::move(scopes->notebooks.entries);
        table.sections = std::move(scopes->sections.entries);

        const search::ParseOutcome outcome = req.mode == command_dto::SearchMode::Plain
                                                 ? search::plain::parse_plain(req.text)
                                                 : search::parse::parse_query(req.text, table);
        Reply reply;
        if (outcome.query) reply.query = convert_ast(*outcome.query);
        reply.diagnostics.reserve(outcome.diagnostics.size());
        for (const search::SearchDiagnostic& d : outcome.diagnostics)
          reply.diagnostics.push_back({narrow(d.start), narrow(d.end), d.message});
        return reply;
      });
}

std::expected<command_dto::SearchCapabilities, std::string> search_capabilities(
    NotebookHandle& handle, const command_dto::SearchCapabilitiesRequest&) {
  using Reply = command_dto::SearchCapabilities;
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<Reply, std::string> {
        search::parse::CapabilityTable table = search::parse::capabilities();
        auto guard = db::lock_connection(store);
        if (!guard) return std::unexpected(guard.error().message());
        auto notebooks = list_nodes_of_kind(**guard, "notebook");
        if (!notebooks) return std::unexpected(notebooks.error().message);
        auto sections = list_nodes_of_kind(**guard, "group");
        if (!sections) return std::unexpected(sections.error().message);
        auto tags = list_tags(**guard);
        if (!tags) return std::unexpected(tags.error().message);

        Reply reply;
        reply.fields = std::move(table.fields);
        reply.kinds = std::move(table.kinds);
        reply.date_forms = std::move(table.date_forms);
        reply.tags = std::move(*tags);
        if (reply.tags.size() > static_cast<std::size_t>(max_listed)) {
          reply.tags.resize(static_cast<std::size_t>(max_listed));
          reply.tags_truncated = true;
        }
        reply.notebooks = std::move(notebooks->entries);
        reply.sections = std::move(sections->entries);
        reply.notebooks_truncated = notebooks->truncated;
        reply.sections_truncated = sections->truncated;
        reply.supports_glob = table.supports_glob;
        reply.glob_metachars = std::move(table.glob_metachars);
        return reply;
      });
}

}  // namespace quillstow::search_dispatch
