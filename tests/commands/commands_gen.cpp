// Prints the page's typed command map (`commands.gen.ts`) to the file named by its argument.
#include <cstdio>
#include <fstream>

#include "commands/command_map.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qs_commands_gen <output file>\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << quillstow::commands::command_map_typescript();
  return out.good() ? 0 : 1;
}
