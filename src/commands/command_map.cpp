#include "commands/command_map.hpp"

#include "commands/catalogue.hpp"

namespace quillstow::commands {

std::string command_map_typescript() {
  std::string out =
      "// Made from the native command catalogue when the program is built; edit the catalogue, not this.\n"
      "export interface CommandArgs {\n";
  for (const Command& row : catalogue()) {
    out += "  ";
    out += row.name;
    out += ": ";
    row.frame.typescript(out);
    out += ";\n";
  }
  out += "}\n\nexport type CommandName = keyof CommandArgs;\n";
  return out;
}

}  // namespace quillstow::commands
