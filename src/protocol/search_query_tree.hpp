// The search query tree as the command records carry it — the search core's own `search::QueryNode`
// tagged by `op` over `search::QueryLeaf` leaves tagged by `kind`, typed for the page as
// `SearchAstDto` and `SearchLeafDto` — read and written, and the word enumeration `SearchMode`. The
// front end sends back, unchanged, what `parse_search_query` answered, so nothing is converted.
#pragma once

#include "json/codec.hpp"
#include "json/tagged_enum.hpp"
#include "json/value.hpp"
#include "json/word_enum.hpp"
#include "json/writer.hpp"
#include "protocol/decoded.hpp"
#include "search/query_tree.hpp"

namespace quillstow::command_dto {

// How `parse_search_query` reads the query text. Words `advanced`, `plain`.
enum class SearchMode { Advanced, Plain };

const json::WordEnumCodec<SearchMode>& search_mode_codec();
// Tag `kind` as a wire name or a variant index 0..7 (a leaf is always nested in a node).
const json::TaggedEnumCodec<search::QueryLeaf>& search_leaf_codec();
// A tree at the root: tag `op` as a wire name only.
const json::Codec<search::QueryNode>& search_ast_codec();
// A tree standing as `left` or `right` of another node: tag `op` also as a variant index 0..3.
const json::Codec<search::QueryNode>& search_ast_branch_codec();

// Appends the tree: `op` (or a leaf's `kind`) first, then every field in declared order, left
// child before right; a glob's `field` always present, reals always with a fraction or
// exponent and `null` when not finite.
void serialize_search_ast(json::Writer& out, const search::QueryNode& tree);

}  // namespace quillstow::command_dto
