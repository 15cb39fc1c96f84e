// The keys the argument errors name.
#include "commands/command_arguments.hpp"

namespace quillstow::commands {

using enum Arg;

// These names are also the keys JSON arguments are read by and the field names in the generated
// TypeScript, so renaming one changes what the page must send.
std::string_view key_of(Arg arg) {
  switch (arg) {
    case handle:
      return "handle";
    case drop_list:
      return "dropList";
    case in_flight:
      return "inFlight";
    case registry:
      return "registry";
    case watchdog:
      return "watchdog";
    case app:
      return "app";
    case turn:
      return "turn";
    case req:
      return "req";
    case root:
      return "root";
    case name:
      return "name";
    case href:
      return "href";
    case entry_id:
      return "entryId";
    case destination_path:
      return "destinationPath";
    case passphrase:
      return "passphrase";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer.
  return {};
}

}  // namespace quillstow::commands
