// The replies of the search commands: `ParseSearchQueryReply` (the tree and its diagnostics),
// `SearchCapabilities` (with the `{id, name}` lists) and `SearchQueryReply` of `SearchHit`s.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "json/writer.hpp"
#include "protocol/search_query_tree.hpp"
#include "search/parse_capabilities.hpp"

namespace quillstow::command_dto {

// One note of a parse; byte offsets into the query text, `end` exclusive.
struct SearchDiagnosticDto {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string message;
  friend bool operator==(const SearchDiagnosticDto&, const SearchDiagnosticDto&) = default;
};

struct ParseSearchQueryReply {
  std::optional<search::QueryNode> query;  // none when the text yields no runnable query
  std::vector<SearchDiagnosticDto> diagnostics;
  friend bool operator==(const ParseSearchQueryReply&, const ParseSearchQueryReply&) = default;
};

// A tag (`canonical` none) or an alias (`canonical` the name of its tag).
struct TagEntry {
  std::string name;
  std::optional<std::string> canonical;
  friend bool operator==(const TagEntry&, const TagEntry&) = default;
};

struct SearchCapabilities {
  std::vector<search::parse::FieldCapability> fields;  // written {name, domain word}
  std::vector<std::string> kinds;
  std::vector<std::string> date_forms;
  std::vector<TagEntry> tags;
  std::vector<search::parse::ScopeEntry> notebooks;
  std::vector<search::parse::ScopeEntry> sections;
  bool tags_truncated = false;
  bool notebooks_truncated = false;
  bool sections_truncated = false;
  bool supports_glob = true;
  std::vector<std::string> glob_metachars;
  friend bool operator==(const SearchCapabilities&, const SearchCapabilities&) = default;
};

// Where in its table a matched cell lies; the indexes count from 1, 0 when not found.
struct HitCell {
  std::string dataset_id;
  std::string row_id;
  std::string column;       // the column key
  std::string column_name;  // empty when the column is not found
  std::uint32_t column_index = 0;
  std::uint32_t row_index = 0;
  friend bool operator==(const HitCell&, const HitCell&) = default;
};

struct SearchHit {
  std::string item_kind;  // `node`, `canvas`, `instance`, `dataset` or `dataset_row`
  std::string item_id;
  std::optional<std::string> notebook_id;
  std::optional<std::string> page_id;
  std::optional<std::string> snippet;
  std::optional<double> score;
  std::optional<std::string> matched_field;
  std::optional<std::string> provenance;
  std::optional<HitCell> cell;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchQueryReply {
  std::vector<SearchHit> hits;
  std::uint32_t returned = 0;
  friend bool operator==(const SearchQueryReply&, const SearchQueryReply&) = default;
};

// `{"query":<tree or null>,"diagnostics":[{"start","end","message"},…]}`.
const json::Codec<ParseSearchQueryReply>& parse_search_query_reply();
const json::Codec<SearchCapabilities>& search_capabilities_reply();
// `{"hits":[…],"returned":N}`.
const json::Codec<SearchQueryReply>& search_query_reply();

// The `{id, name}` list of the `notebooks` and `sections` members.
const json::Codec<std::vector<search::parse::ScopeEntry>>& id_name_list_reply();

// `RebuildSearchIndexReply`: `{"rows_indexed":N}`.
const json::Codec<std::uint64_t>& rebuild_search_index_reply();

}  // namespace quillstow::command_dto
