// The page's typed command map, from the command table: each command's name and the type of the
// argument object it takes, as TypeScript.
#pragma once

#include <string>

namespace quillstow::commands {

// The text of `commands.gen.ts`.
std::string command_map_typescript();

}  // namespace quillstow::commands
