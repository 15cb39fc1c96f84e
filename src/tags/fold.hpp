// Name folding: the one comparison form of tag names, alias names, metadata keys and text
// metadata values. Search folds tag filters with it too, so it must give the same bytes everywhere.
#pragma once

#include <string>
#include <string_view>

namespace quillstow::tags {

// NFC, the default full lower case (no locale, final sigma by context), NFD, every mark
// (General_Category Mn, Mc, Me) removed, NFC again. No trimming and no compatibility mapping.
// Ill-formed UTF-8 is read with U+FFFD in place of each bad sequence. Never fails.
std::string fold(std::string_view text);

}  // namespace quillstow::tags
