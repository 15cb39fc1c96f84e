/*
 * Describes the JSON of the search replies through tables that map wire names to members of the
 * search types. Small shapes are nested into larger ones through list and optional codecs, up to
 * one accessor for a whole reply. The tables are function-local statics built in the order they
 * are declared, so an inner shape has to stand above the one that names it. The query tree is
 * written by the codec of the search requests, which lets a parsed query be sent back as it came.
 * Two members are computed by a function instead of being taken from a field.
 */
#include "protocol/search_reply.hpp"

#include "json/shape.hpp"
#include "protocol/reply.hpp"

namespace quillstow::command_dto {

using json::member;

namespace {

// Gives the domain as its word, since the field itself holds a value that `domain_word` has to
// translate. The result owns its text and does not hang on the lifetime of what `domain_word`
// returns.
std::string domain_of(const search::parse::FieldCapability& f) {
  return std::string(search::parse::domain_word(f.domain));
}

// `member` with two arguments leaves the encoding to the type of the field. The cell is a record
// with a shape of its own, so its codec is passed as a third argument, wrapped as optional for
// hits that have no cell.
const json::Codec<SearchHit>& search_hit_reply() {
  static const json::Shape<HitCell> cell("SearchHitCell", {
                                                              member("dataset_id", &HitCell::dataset_id),
                                                              member("row_id", &HitCell::row_id),
                                                              member("column", &HitCell::column),
                                                              member("column_name", &HitCell::column_name),
                                                              member("column_index", &HitCell::column_index),
                                                              member("row_index", &HitCell::row_index),
                                                          });
  static const json::OptionalCodec<HitCell> optional_cell(cell);
  static const json::Shape<SearchHit> shape("SearchHit",
                                            {
                                                member("item_kind", &SearchHit::item_kind),
                                                member("item_id", &SearchHit::item_id),
                                                member("notebook_id", &SearchHit::notebook_id),
                                                member("page_id", &SearchHit::page_id),
                                                member("snippet", &SearchHit::snippet),
                                                member("score", &SearchHit::score),
                                                member("matched_field", &SearchHit::matched_field),
                                                member("provenance", &SearchHit::provenance),
                                                member("cell", &SearchHit::cell, optional_cell),
                                            });
  return shape;
}

}  // namespace

// Used for both `notebooks` and `sections` in the capabilities reply, so a member added here
// appears in both lists.
const json::Codec<std::vector<search::parse::ScopeEntry>>& id_name_list_reply() {
  static const json::Shape<search::parse::ScopeEntry> shape(
      "SearchScopeOption", {
                               member("id", &search::parse::ScopeEntry::id),
                               member("name", &search::parse::ScopeEntry::name),
                           });
  static const json::ListCodec<search::parse::ScopeEntry> list(shape);
  return list;
}

// `query` is optional and `diagnostics` stands beside it, so a reply can report problems without
// having a tree to show.
const json::Codec<ParseSearchQueryReply>& parse_search_query_reply() {
  static const json::Shape<SearchDiagnosticDto> diagnostic(
      "SearchDiagnostic", {
                              member("start", &SearchDiagnosticDto::start),
                              member("end", &SearchDiagnosticDto::end),
                              member("message", &SearchDiagnosticDto::message),
                          });
  static const json::ListCodec<SearchDiagnosticDto> diagnostics(diagnostic);
  // The root codec fits because the tree stands at the top of `query`, not as a child of another
  // node; a tree written here can be read again by the same codec.
  static const json::OptionalCodec<search::QueryNode> query(search_ast_codec());
  static const json::Shape<ParseSearchQueryReply> shape(
      "ParseSearchQueryReply", {
                                   member("query", &ParseSearchQueryReply::query, query),
                                   member("diagnostics", &ParseSearchQueryReply::diagnostics, diagnostics),
                               });
  return shape;
}

// The `_truncated` members are written as they are stored: nothing here shortens a list or works
// out a flag, so whoever fills the struct must set both to match.
const json::Codec<SearchCapabilities>& search_capabilities_reply() {
  using search::parse::FieldCapability;
  // `domain` goes through `domain_of` and reaches the page as a word; `name` is copied from the
  // field.
  static const json::Shape<FieldCapability> field("FieldCapability",
                                                  {
                                                      member("name", &FieldCapability::name),
                                                      json::computed("domain", &domain_of),
                                                  });
  static const json::ListCodec<FieldCapability> fields(field);
  static const json::Shape<TagEntry> tag("SearchTagOption", {
                                                                member("name", &TagEntry::name),
                                                                member("canonical", &TagEntry::canonical),
                                                            });
  static const json::ListCodec<TagEntry> tags(tag);
  using Caps = SearchCapabilities;
  // The two calls to `id_name_list_reply()` return the same static, which the first of them builds
  // while this table is under construction.
  static const json::Shape<Caps> shape("SearchCapabilitiesDto",
                                       {
                                           member("fields", &Caps::fields, fields),
                                           member("kinds", &Caps::kinds),
                                           member("date_forms", &Caps::date_forms),
                                           member("tags", &Caps::tags, tags),
                                           member("notebooks", &Caps::notebooks, id_name_list_reply()),
                                           member("sections", &Caps::sections, id_name_list_reply()),
                                           member("tags_truncated", &Caps::tags_truncated),
                                           member("notebooks_truncated", &Caps::notebooks_truncated),
                                           member("sections_truncated", &Caps::sections_truncated),
                                           member("supports_glob", &Caps::supports_glob),
                                           member("glob_metachars", &Caps::glob_metachars),
                                       });
  return shape;
}

// `returned` comes from its own field and is not counted from `hits` here, so the code that fills
// the reply has to keep the two in step.
const json::Codec<SearchQueryReply>& search_query_reply() {
  static const json::ListCodec<SearchHit> hits(search_hit_reply());
  static const json::Shape<SearchQueryReply> shape("SearchQueryReply",
                                                   {
                                                       member("hits", &SearchQueryReply::hits, hits),
                                                       member("returned", &SearchQueryReply::returned),
                                                   });
  return shape;
}

namespace {
// Hands the number back unchanged: `computed` takes a function of the record, and for this reply
// the record is the number itself.
std::uint64_t rows_indexed(const std::uint64_t& rows) { return rows; }
}  // namespace

// Gives a bare count the form of an object, so 42 rows are answered as `{"rows_indexed":42}`
// without a struct made for that one member.
const json::Codec<std::uint64_t>& rebuild_search_index_reply() {
  static const json::Shape<std::uint64_t> shape("", {json::computed("rows_indexed", &rows_indexed)});
  return shape;
}

}  // namespace quillstow::command_dto
