// The request records of the search commands: `ParseSearchQueryRequest`, `SearchQueryRequest`
// (its `query` a whole query tree) and the field-less `SearchCapabilitiesRequest` and
// `RebuildSearchIndexRequest`.
#pragma once

#include <cstdint>
#include <string>

#include "json/codec.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/search_query_tree.hpp"

namespace quillstow::command_dto {

struct ParseSearchQueryRequest {
  std::string text;  // the query as typed
  SearchMode mode = SearchMode::Advanced;
  friend bool operator==(const ParseSearchQueryRequest&, const ParseSearchQueryRequest&) = default;
};

struct SearchQueryRequest {
  search::QueryNode query;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
  friend bool operator==(const SearchQueryRequest&, const SearchQueryRequest&) = default;
};

// Records without fields: any object and the empty array decode.
struct SearchCapabilitiesRequest {
  friend bool operator==(const SearchCapabilitiesRequest&, const SearchCapabilitiesRequest&) = default;
};
struct RebuildSearchIndexRequest {
  friend bool operator==(const RebuildSearchIndexRequest&, const RebuildSearchIndexRequest&) = default;
};

const json::RecordCodec<ParseSearchQueryRequest>& parse_search_query_request_codec();
// Not a descriptor table of its own (a query tree has no empty state to fill member by member),
// but it accepts, refuses and words its messages exactly as one.
const json::Codec<SearchQueryRequest>& search_query_request_codec();
const json::RecordCodec<SearchCapabilitiesRequest>& search_capabilities_request_codec();
const json::RecordCodec<RebuildSearchIndexRequest>& rebuild_search_index_request_codec();

}  // namespace quillstow::command_dto
