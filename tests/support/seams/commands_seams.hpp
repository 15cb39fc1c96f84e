// What tests may hold in the commands module that the program never holds.
#pragma once

#include <functional>

namespace quillstow::commands {
// Called by `get_blob_bytes` after its reply text is built and before it is handed over, while
// the read still holds its slot; empty for none. Defined beside the row (commands/picture_tasks.cpp).
void hold_blob_replies_for_testing(std::function<void()> hold);
}  // namespace quillstow::commands
