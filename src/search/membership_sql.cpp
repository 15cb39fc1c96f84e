#include "search/membership_sql.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tags/fold.hpp"

namespace quillstow::search {

namespace {

// A rich-text note is tagged and described as `instance:<id>` but its text hits as
// `canvas:<id>`; keys taken from tags and metadata name a note the way its text does, so that
// one note is one item (And of its text and its tag finds it; Or lists it once). Nothing stored
// changes. `K` is an SQL expression giving a stored item key.
#define QS_NOTE_KEY(K)                                                                                      \
  "CASE WHEN substr(" K                                                                                     \
  ", 1, 9) = 'instance:' AND EXISTS (SELECT 1 FROM canvas_instances ci"                                     \
  " WHERE ci.id = substr(" K ", 10) AND ci.kind = 'rich_text') THEN 'canvas:' || substr(" K ", 10) ELSE " K \
  " END"

// The same for a stored (kind, id) pair: the kind to write before ":" and the id.
#define QS_NOTE_KIND(T)                                                     \
  "CASE WHEN " T                                                            \
  ".source_kind = 'instance' AND EXISTS (SELECT 1 FROM canvas_instances ci" \
  " WHERE ci.id = " T ".source_id AND ci.kind = 'rich_text') THEN 'canvas' ELSE " T ".source_kind END"

// The item key of the index row `s`, by its source kind; NULL for any other kind and for a
// calendar event whose event row is gone.
constexpr std::string_view item_key_expr =
    "CASE s.source_kind"
    " WHEN 'node' THEN 'node:' || s.source_id"
    " WHEN 'canvas' THEN 'canvas:' || s.source_id"
    " WHEN 'picture_caption' THEN 'instance:' || s.source_id"
    " WHEN 'calendar_event' THEN 'instance:' ||"
    " (SELECT ce.instance_id FROM calendar_events ce WHERE ce.id = s.source_id)"
    " WHEN 'dataset_column' THEN 'dataset:' || substr(s.source_id, 1, instr(s.source_id, '#') - 1)"
    " WHEN 'dataset_cell' THEN 'dataset_row:' ||"
    " substr( substr(s.source_id, instr(s.source_id, '#') + 1), 1,"
    " instr(substr(s.source_id, instr(s.source_id, '#') + 1), '#') - 1 )"
    " WHEN 'tag' THEN " QS_NOTE_KEY("s.source_id") " WHEN 'meta' THEN " QS_NOTE_KEY(
        "substr(s.source_id, 1, instr(s.source_id, '#') - 1)") " ELSE NULL END";

// "SELECT DISTINCT (E) AS ikey FROM <from> WHERE <where> AND (E) IS NOT NULL"
std::string index_rows_sql(std::string_view from, std::string_view where) {
  std::string sql;
  sql.reserve(2 * item_key_expr.size() + from.size() + where.size() + 80);
  sql += "SELECT DISTINCT (";
  sql += item_key_expr;
  sql += ") AS ikey FROM ";
  sql += from;
  sql += " WHERE ";
  sql += where;
  sql += " AND (";
  sql += item_key_expr;
  sql += ") IS NOT NULL";
  return sql;
}

}  // namespace

sqlite::Result<void> bind_params(sqlite::Statement& stmt, const std::vector<SqlValue>& params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto r = std::visit([&](const auto& v) { return stmt.bind(static_cast<int>(i + 1), v); }, params[i]);
    if (!r) return r;
  }
  return {};
}

namespace query {

MembershipSql empty_set_sql() { return {"SELECT NULL AS ikey WHERE 0", {}}; }

std::expected<MembershipSql, SearchQueryError> kind_sql(std::string_view value) {
  const std::optional<KindTarget> target = parse::kind_from_word(value);
  if (!target) return std::unexpected(SearchQueryError::UnknownKind);
  switch (target->type) {
    case KindTarget::Type::InstanceKind:
      return MembershipSql{"SELECT ('instance:' || id) AS ikey FROM canvas_instances WHERE kind = ?",
                           {target->word}};
    case KindTarget::Type::NodeKind:
      return MembershipSql{"SELECT ('node:' || id) AS ikey FROM nodes WHERE kind = ?", {target->word}};
    case KindTarget::Type::RichTextCanvas:
      return MembershipSql{"SELECT ('canvas:' || id) AS ikey FROM canvas_instances WHERE kind = 'rich_text'",
                           {}};
    case KindTarget::Type::Table:
      return MembershipSql{"SELECT ('dataset:' || id) AS ikey FROM datasets", {}};
  }
  return std::unexpected(SearchQueryError::UnknownKind);
}

MembershipSql scope_sql(std::string_view node_id) {
  // UNION, not UNION ALL: a node already reached is not walked again, so a damaged tree whose
  // parent links form a loop still gives a finite subtree.
  return {index_rows_sql("search_index s",
                         "s.scope IN (WITH RECURSIVE subtree(id) AS (SELECT ? UNION SELECT n.id "
                         "FROM nodes n JOIN subtree ON n.parent_id = subtree.id) SELECT id FROM "
                         "subtree)"),
          {std::string(node_id)}};
}

std::string quote_fts_phrase(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::string> fts_term(const QueryLeaf& leaf) {
  if (const auto* t = std::get_if<leaf::Text>(&leaf)) {
    std::string term = quote_fts_phrase(t->token);
    if (t->prefix) term += " *";
    return term;
  }
  if (const auto* p = std::get_if<leaf::Phrase>(&leaf)) {
    std::string joined;
    for (std::size_t i = 0; i < p->words.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += p->words[i];
    }
    return quote_fts_phrase(joined);
  }
  return std::nullopt;
}

std::vector<QueryLeaf> collect_fts_terms(const QueryNode& tree) {
  std::vector<QueryLeaf> out;
  // An explicit stack: the walk must not depend on the tree having passed the depth check.
  std::vector<const QueryNode*> stack{&tree};
  while (!stack.empty()) {
    const QueryNode* n = stack.back();
    stack.pop_back();
    if (const QueryLeaf* l = n->leaf()) {
      if (std::holds_alternative<leaf::Text>(*l) || std::holds_alternative<leaf::Phrase>(*l)) {
        out.push_back(*l);
      }
      continue;
    }
    const QueryNode::Operator* o = n->op();
    if (o->op != QueryOp::Not) stack.push_back(o->right.get());
    stack.push_back(o->left.get());
  }
  return out;
}

std::optional<std::string> fts_match_text(const QueryNode& tree) {
  const std::vector<QueryLeaf> leaves = collect_fts_terms(tree);
  if (leaves.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (i > 0) text += " OR ";
    text += *fts_term(leaves[i]);
  }
  return text;
}

bool has_fts_leaf(const QueryNode& tree) { return !collect_fts_terms(tree).empty(); }

std::string_view op_word(QueryOp op) {
  switch (op) {
    case QueryOp::And:
      return "INTERSECT";
    case QueryOp::Or:
      return "UNION";
    case QueryOp::Not:
      return "EXCEPT";
  }
  return "INTERSECT";
}

MembershipSql text_sql(std::string term) {
  return {index_rows_sql("search_index_fts JOIN search_index s ON s.rowid = search_index_fts.rowid",
                         "search_index_fts MATCH ?"),
          {std::move(term)}};
}

MembershipSql glob_sql(const leaf::Glob& g) {
  MembershipSql m;
  m.params.emplace_back(g.pattern);
  std::string where = "vx_glob(?, s.text)";
  if (g.field) {
    where += " AND s.field = ?";
    m.params.emplace_back(*g.field);
  }
  m.sql = index_rows_sql("search_index s", where);
  return m;
}

MembershipResult tag_sql(const sqlite::Database& db, const leaf::Tag& t) {
  const std::string folded = tags::fold(t.value);
  if (folded.empty()) return empty_set_sql();
  // Cached: a plain query asks it for every word, and preparing it cost more than running it.
  auto stmt = db.prepare_cached(
      "SELECT id FROM tags WHERE name_folded = ?1 UNION SELECT tag_id FROM tag_aliases WHERE "
      "alias_folded = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto b = (*stmt)->bind(1, folded); !b) return std::unexpected(b.error());
  MembershipSql m;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    m.params.emplace_back((*stmt)->column<std::string>(0));
  }
  if (m.params.empty()) return empty_set_sql();
  m.sql = "SELECT ((" QS_NOTE_KIND(
      "it") ") || ':' || it.source_id) AS ikey FROM item_tags it WHERE it.tag_id IN (";
  for (std::size_t i = 0; i < m.params.size(); ++i) m.sql += i == 0 ? "?" : ", ?";
  m.sql += ")";
  return m;
}

std::string_view tag_items_sql() { return "SELECT source_kind, source_id FROM item_tags WHERE tag_id = ?1"; }

MembershipSql date_range_sql(const leaf::DateRange& d) {
  return {"SELECT ((" QS_NOTE_KIND("im") ") || ':' || im.source_id) AS ikey FROM item_meta im WHERE im.key = ? "
          "AND im.value_num >= ? AND im.value_num < ?",
          {std::string("capture_time"), d.lo_epoch, d.hi_epoch}};
}

}  // namespace query

#undef QS_NOTE_KEY
#undef QS_NOTE_KIND

}  // namespace quillstow::search
