#include "protocol/search_reply.hpp"

#include "protocol/reply.hpp"

namespace quillstow::command_dto {

namespace {

void serialize_diagnostic(json::Writer& out, const SearchDiagnosticDto& d) {
  begin_struct(out);
  serialize_u32_field(out, "start", d.start);
  serialize_u32_field(out, "end", d.end);
  serialize_str_field(out, "message", d.message);
  end_struct(out);
}

void serialize_id_name(json::Writer& out, const IdNameEntry& e) {
  begin_struct(out);
  serialize_str_field(out, "id", e.id);
  serialize_str_field(out, "name", e.name);
  end_struct(out);
}

void serialize_field_capability(json::Writer& out, const search::parse::FieldCapability& f) {
  begin_struct(out);
  serialize_str_field(out, "name", f.name);
  serialize_str_field(out, "domain", search::parse::domain_word(f.domain));
  end_struct(out);
}

void serialize_tag_entry(json::Writer& out, const TagEntry& t) {
  begin_struct(out);
  serialize_str_field(out, "name", t.name);
  serialize_opt_str_field(out, "canonical", t.canonical);
  end_struct(out);
}

void serialize_hit_cell(json::Writer& out, const HitCell& c) {
  begin_struct(out);
  serialize_str_field(out, "dataset_id", c.dataset_id);
  serialize_str_field(out, "row_id", c.row_id);
  serialize_str_field(out, "column", c.column);
  serialize_str_field(out, "column_name", c.column_name);
  serialize_u32_field(out, "column_index", c.column_index);
  serialize_u32_field(out, "row_index", c.row_index);
  end_struct(out);
}

}  // namespace

void serialize_parse_search_query_reply(json::Writer& out, const ParseSearchQueryReply& reply) {
  begin_struct(out);
  out.key("query");
  if (reply.query)
    serialize_search_ast(out, *reply.query);
  else
    out.null();
  out.key("diagnostics");
  serialize_list(out, std::span<const SearchDiagnosticDto>(reply.diagnostics), serialize_diagnostic);
  end_struct(out);
}

void serialize_capability_fields(json::Writer& out, std::string_view name,
                                 std::span<const IdNameEntry> entries) {
  out.key(name);
  serialize_list(out, entries, serialize_id_name);
}

void serialize_search_capabilities(json::Writer& out, const SearchCapabilities& caps) {
  begin_struct(out);
  out.key("fields");
  serialize_list(out, std::span<const search::parse::FieldCapability>(caps.fields),
                 serialize_field_capability);
  serialize_str_list_field(out, "kinds", caps.kinds);
  serialize_str_list_field(out, "date_forms", caps.date_forms);
  out.key("tags");
  serialize_list(out, std::span<const TagEntry>(caps.tags), serialize_tag_entry);
  serialize_capability_fields(out, "notebooks", caps.notebooks);
  serialize_capability_fields(out, "sections", caps.sections);
  serialize_bool_field(out, "tags_truncated", caps.tags_truncated);
  serialize_bool_field(out, "notebooks_truncated", caps.notebooks_truncated);
  serialize_bool_field(out, "sections_truncated", caps.sections_truncated);
  serialize_bool_field(out, "supports_glob", caps.supports_glob);
  serialize_str_list_field(out, "glob_metachars", caps.glob_metachars);
  end_struct(out);
}

void serialize_search_hit(json::Writer& out, const SearchHit& hit) {
  begin_struct(out);
  serialize_str_field(out, "item_kind", hit.item_kind);
  serialize_str_field(out, "item_id", hit.item_id);
  serialize_opt_str_field(out, "notebook_id", hit.notebook_id);
  serialize_opt_str_field(out, "page_id", hit.page_id);
  serialize_opt_str_field(out, "snippet", hit.snippet);
  serialize_opt_f64_field(out, "score", hit.score);
  serialize_opt_str_field(out, "matched_field", hit.matched_field);
  serialize_opt_str_field(out, "provenance", hit.provenance);
  out.key("cell");
  if (hit.cell)
    serialize_hit_cell(out, *hit.cell);
  else
    out.null();
  end_struct(out);
}

void serialize_search_query_reply(json::Writer& out, const SearchQueryReply& reply) {
  begin_struct(out);
  out.key("hits");
  serialize_list(out, std::span<const SearchHit>(reply.hits), serialize_search_hit);
  serialize_u32_field(out, "returned", reply.returned);
  end_struct(out);
}

}  // namespace quillstow::command_dto
