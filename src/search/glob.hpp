// Glob matching of index text: the whole-text matcher with "*", "?" and bracket classes that
// ignores letter case, and `vx_glob`, the SQL function through which queries call it.
#pragma once

#include <string_view>
#include <vector>

#include "notebook/sqlite.hpp"

namespace quillstow::search::glob {

// The code points of a UTF-8 text in order. Ill-formed bytes become U+FFFD (one per maximal
// ill-formed subsequence); `vx_glob` never gets that far, it refuses such text first.
std::vector<char32_t> to_chars(std::string_view text);

// True when `pattern` matches all of `text`. "*" is any run of code points (the empty one
// too), "?" one code point, "[...]" a class ("^" first negates it, "a-z" is a range, a "]" or
// "-" first is a member); everything else, the backslash included, stands for itself. Letters
// compare by their lower-case forms; ranges also by the upper-case forms.
bool glob_match(std::string_view pattern, std::string_view text);

// The first code point of the default full lower-case / upper-case mapping of `c`, or `c`
// itself when it has none: U+0130 gives "i", U+00DF gives "S". No locale, no context.
char32_t lower_form(char32_t c);
char32_t upper_form(char32_t c);

// Registers `vx_glob(pattern, text)` on a connection the caller has locked: 1 when the text
// matches, 0 otherwise, and 0 (never an error) when either argument is not TEXT or not valid
// UTF-8. Deterministic, two arguments, UTF-8; registering again replaces the earlier one.
sqlite::Result<void> register_function(const sqlite::Database& db);

}  // namespace quillstow::search::glob
