// The statements a query run reads: the members of a membership without hidden table rows, in the
// ranked run's bound or in key order, and the full-text rows that rank them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "notebook/sqlite.hpp"
#include "search/membership_sql.hpp"
#include "search/query_hits.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::query {

// At most this many hits on one page; a larger request is lowered to it.
inline constexpr std::uint32_t max_page_size = 200;
// At most this many member keys are ranked.
inline constexpr std::int64_t max_ranked_members = 5000;

// The rows of hidden tables (instance settings with `hidden` equal to 1, JSON true included)
// never appear in a result; the table itself does. Asked per member key rather than as the list
// of every hidden row: the list form scans every table row and parses every table's settings on
// each query (about 150 ms in a notebook of a million index rows, whatever the query matches),
// while this form is one key lookup per table-row member. Both keep exactly the same keys, as no
// table row id is null.
inline constexpr std::string_view hidden_rows_clause =
    " AND NOT (substr(ikey, 1, 12) = 'dataset_row:' AND EXISTS (SELECT 1 FROM dataset_rows dr "
    "JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON ci.id = d.instance_id "
    "WHERE dr.id = substr(ikey, 13) AND json_valid(ci.settings) AND json_extract(ci.settings, '$.hidden') = "
    "1))";

// The distinct, non-null keys of a membership without hidden table rows, as the two paths read
// them: unordered and cut at one bound count (ranked), or in key order with a bound count and
// offset (key order). The count (and offset) follow the membership's values.
std::string ranked_members_sql(const MembershipSql& membership);
std::string ordered_members_sql(const MembershipSql& membership);

// The ranking statement of the ranked path: every full-text row that matches the ranking text
// (?1) and whose item key (the one `ikey_of_row` gives) is a member of the run, in the order the
// full-text table returns them, as member index (the place of the row's key in the run's member list),
// weighted score, row id, field, source kind and source id. The member test is `qs_ranked_member`, which only
// a ranked run (`run_query`) gives members to.
const std::string& member_rows_sql();
// The same rows after the row id ?2.
const std::string& member_rows_after_sql();

// Every full-text row that matches the ranking text (?1), in the order the full-text table
// returns them, as weighted score, row id, field, source kind and source id.
const std::string& matching_rows_sql();

}  // namespace quillstow::search::query
