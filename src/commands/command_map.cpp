#include "commands/command_map.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/page_texts.hpp"
#include "json/shape.hpp"

namespace quillstow::commands {

namespace {

// `export interface <name> {` with one member per command table row, typed by `type`.
std::string per_command(std::string_view name, void (*Frame::*type)(std::string&)) {
  std::string out = "export interface " + std::string(name) + " {\n";
  for (const Command& row : command_table()) {
    out += "  ";
    out += row.name;
    out += ": ";
    (row.frame.*type)(out);
    out += ";\n";
  }
  out += "}\n";
  return out;
}

}  // namespace

std::string command_map_typescript() {
  // The first line keeps its old wording until the page's committed copy is printed again.
  std::string out =
      "// Made from the native command catalogue when the program is built; edit the catalogue, not this.\n";
  out += per_command("CommandArgs", &Frame::typescript);
  out += "\nexport type CommandName = keyof CommandArgs;\n\n";
  // The replies first, so that every named record they reach has been made before it is printed.
  const std::string replies = per_command("CommandReplies", &Frame::reply_typescript);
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
