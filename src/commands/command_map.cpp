#include "commands/command_map.hpp"

#include <algorithm>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/page_texts.hpp"
#include "json/shape.hpp"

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
  out += "}\n\nexport type CommandName = keyof CommandArgs;\n\n";
  // The replies first, so that every named record they reach has been made before it is printed.
  std::string replies = "export interface CommandReplies {\n";
  for (const Command& row : catalogue()) {
    replies += "  ";
    replies += row.name;
    replies += ": ";
    row.frame.reply_typescript(replies);
    replies += ";\n";
  }
  replies += "}\n";
  // By name: the records are made in whatever order commands first answered.
  std::vector<const json::NamedType*> types = json::named_types();
  std::ranges::sort(types, {}, &json::NamedType::type_name);
  for (const json::NamedType* type : types) type->definition(out);
  out += "\n";
  out += replies;
  append_page_texts_typescript(out);
  return out;
}

}  // namespace quillstow::commands
