// The advanced query language: text in, a query tree (or none) and the diagnostics that say
// what was understood out. Pure; names of notebooks and sections come in with the table.
#pragma once

#include <string_view>

#include "search/parse_capabilities.hpp"
#include "search/parse_date.hpp"
#include "search/parse_lexer.hpp"
#include "search/query_tree.hpp"

namespace quillstow::search::parse {

inline constexpr std::size_t max_query_nesting = 64;

// Words, quoted phrases, parentheses, and / or / not, a leading "-", a trailing "*", patterns
// and key:value filters. Never fails: every problem is a diagnostic, and `query` is none when
// nothing usable (or nothing safe to run) is left.
ParseOutcome parse_query(std::string_view text, const CapabilityTable& table);

// Two terms joined by OR. A negated side has nothing to subtract from and is dropped, with the
// diagnostic that says so (`*dropped` set); two negated sides stay negated as their intersection.
SignedTerm or_join(SignedTerm left, SignedTerm right, bool* dropped);

inline constexpr std::string_view or_negated_message =
    "a negated term cannot be OR-combined; it needs a positive anchor";

}  // namespace quillstow::search::parse
