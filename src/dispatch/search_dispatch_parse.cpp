#include "dispatch/search_dispatch_parse.hpp"

#include <algorithm>
#include <limits>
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
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, std::numeric_limits<std::uint32_t>::max()));
}

// The notebooks and the sections of the table, read under the connection lock.
struct Scopes {
  NodeList notebooks;
  NodeList sections;
};
std::expected<Scopes, std::string> list_scopes(const NotebookConnection& store) {
  auto guard = db::lock_connection(store);
  if (!guard) return std::unexpected(guard.error().message());
  auto notebooks = list_nodes_of_kind(**guard, "notebook");
  if (!notebooks) return std::unexpected(notebooks.error().message);
  auto sections = list_nodes_of_kind(**guard, "group");
  if (!sections) return std::unexpected(sections.error().message);
  return Scopes{std::move(*notebooks), std::move(*sections)};
}

// Runs the cached statement `sql` with `args` and then the listing limit (one more than is
// listed, to see a cut) bound, and hands every row to `row`.
template <class Row, class... Args>
sqlite::Result<void> for_each_row(const sqlite::Database& db, std::string_view sql, Row&& row, const Args&... args) {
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
      [&](const sqlite::Statement& s) { out.entries.push_back({s.column<std::string>(0), s.column<std::string>(1)}); },
      kind);
  if (!read) return std::unexpected(read.error());
  if (out.entries.size() > static_cast<std::size_t>(max_listed)) {
    out.entries.pop_back();
    out.truncated = true;
  }
  return out;
}

command_dto::SearchAstDto convert_ast(const search::QueryNode& tree) { return tree; }

std::expected<command_dto::ParseSearchQueryReply, std::string> parse_search_query(
    NotebookHandle& handle, const command_dto::ParseSearchQueryRequest& req) {
  using Reply = command_dto::ParseSearchQueryReply;
  return dispatch::with_open_notebook(
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<Reply, std::string> {
        search::parse::CapabilityTable table = search::parse::capabilities();
        auto scopes = list_scopes(store);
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
      handle, [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<Reply, std::string> {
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
