// The native failure texts the page tells apart, by the names the page knows them by. Each text is
// the constant the native side builds its message from, so the page's copy cannot drift from it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillstow::commands {

struct PageText {
  std::string_view name;  // the page's constant, e.g. "NO_ACTIVE_NOTEBOOK"
  std::string_view text;  // what the page looks for in an error text
};

std::span<const PageText> page_texts();

// Appends one `export const NAME = "text";` line per page text (the text as a JSON string).
void append_page_texts_typescript(std::string& out);

}  // namespace quillstow::commands
