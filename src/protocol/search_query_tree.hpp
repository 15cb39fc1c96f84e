// The search query tree as the command records carry it — `SearchAstDto` nodes tagged by `op`
// over `SearchLeafDto` leaves tagged by `kind` — read and written, and the word enumeration `SearchMode`.
#pragma once

#include "json/codec.hpp"
#include "json/tagged_enum.hpp"
#include "json/value.hpp"
#include "json/word_enum.hpp"
#include "json/writer.hpp"
#include "protocol/decoded.hpp"
#include "search/query_tree.hpp"

namespace quillstow::command_dto {

// The records are the search core's own tree: the front end sends back, unchanged, what
// `parse_search_query` answered, so there is nothing to convert on either side.
using SearchAstDto = search::QueryNode;
using SearchLeafDto = search::QueryLeaf;

// How `parse_search_query` reads the query text. Words `advanced`, `plain`.
enum class SearchMode { Advanced, Plain };

const json::WordEnumCodec<SearchMode>& search_mode_codec();
// Tag `kind` as a wire name or a variant index 0..7 (a leaf is always nested in a node).
const json::TaggedEnumCodec<SearchLeafDto>& search_leaf_codec();
// A tree at the root: tag `op` as a wire name only.
const json::Codec<SearchAstDto>& search_ast_codec();
// A tree standing as `left` or `right` of another node: tag `op` also as a variant index 0..3.
const json::Codec<SearchAstDto>& search_ast_branch_codec();

// Appends the tree: `op` (or a leaf's `kind`) first, then every field in declared order, left
// child before right; a glob's `field` always present, reals always with a fraction or
// exponent and `null` when not finite.
void serialize_search_ast(json::Writer& out, const SearchAstDto& tree);

}  // namespace quillstow::command_dto
