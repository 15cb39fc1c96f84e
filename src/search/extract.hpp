// Text extraction: the index rows of node names, table columns and cells, calendar events,
// picture captions and rich-text documents. Pure functions; content they cannot read simply
// yields fewer rows.
#pragma once

#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "search/index_row.hpp"

namespace quillstow::search::extract {

// A text that is empty or only Unicode White_Space gives no row; any other text is kept whole.
bool is_blank(std::string_view text);

// ("node", node id, scope, "name", name): at most one row.
std::vector<IndexRow> node_name(std::string_view node_id, std::string_view scope, std::string_view name);

// ("dataset_column", dataset id "#" column key, scope, "name", column name): at most one row.
std::vector<IndexRow> dataset_column(std::string_view dataset_id, std::string_view scope,
                                     std::string_view column_key, std::string_view column_name);

// ("dataset_cell", dataset id "#" row id "#" column key, scope, "cell", rendered value cut to
// 1,000 characters): at most one row; null, arrays and objects give none.
std::vector<IndexRow> dataset_cell(std::string_view dataset_id, std::string_view row_id,
                                   std::string_view scope, std::string_view column_key,
                                   const json::Value& value);

// "title" (summary), then "body" (location and description joined by a line feed).
std::vector<IndexRow> calendar_event(std::string_view event_id, std::string_view scope,
                                     std::string_view summary, std::string_view location,
                                     std::string_view description);

// "caption", then "alt", from the instance's settings JSON.
std::vector<IndexRow> picture_caption(std::string_view instance_id, std::string_view scope,
                                      std::string_view settings);

// ("canvas", "title" from headings, then "body" from everything else) of a rich-text document.
std::vector<IndexRow> rich_text(std::string_view scope, std::string_view instance_id,
                                std::string_view document);

}  // namespace quillstow::search::extract
