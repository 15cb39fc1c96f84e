// The command table is the rows of every command group, gathered once and sorted by name; a group
// keeps its rows beside its bodies.
#include "commands/command_table.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "commands/backup_encryption_tasks.hpp"
#include "commands/backup_tasks.hpp"
#include "commands/calendar_tasks.hpp"
#include "commands/canvas_tasks.hpp"
#include "commands/destination_tasks.hpp"
#include "commands/document_tasks.hpp"
#include "commands/editable_table_tasks.hpp"
#include "commands/form_answer_tasks.hpp"
#include "commands/health_tasks.hpp"
#include "commands/item_meta_tasks.hpp"
#include "commands/link_shutdown_tasks.hpp"
#include "commands/notebook_lifecycle_tasks.hpp"
#include "commands/picture_tasks.hpp"
#include "commands/search_tasks.hpp"
#include "commands/settings_tasks.hpp"
#include "commands/table_edit_tasks.hpp"
#include "commands/table_import_tasks.hpp"
#include "commands/tag_tasks.hpp"
#include "commands/template_tasks.hpp"
#include "commands/tree_archive_tasks.hpp"
#include "commands/tree_node_tasks.hpp"

namespace quillstow::commands {
namespace {

std::vector<Command> gather() {
  std::vector<Command> rows;
  // The order of the groups has no effect on the table, since the rows are sorted afterwards. A
  // group left out of this list has no rows in it, and find_command then answers null for its
  // names.
  for (auto group : {notebook_lifecycle_tasks,
                     settings_tasks,
                     link_shutdown_tasks,
                     health_tasks,
                     tree_node_tasks,
                     tree_archive_tasks,
                     template_tasks,
                     search_tasks,
                     canvas_tasks,
                     document_tasks,
                     picture_tasks,
                     tag_tasks,
                     item_meta_tasks,
                     calendar_tasks,
                     form_answer_tasks,
                     table_import_tasks,
                     editable_table_tasks,
                     table_edit_tasks,
                     backup_tasks,
                     destination_tasks,
                     backup_encryption_tasks}) {
    std::span<const Command> own = group();
    // Copies the rows, so the table owns its own storage apart from the groups' arrays.
    rows.insert(rows.end(), own.begin(), own.end());
  }
  // Has to come before the duplicate check, which compares only neighbouring rows, and before any
  // lookup, since find_in searches by halving.
  std::ranges::sort(rows, {}, &Command::name);
  // A name given twice would leave one of its rows unreachable: a programming error.
  if (std::ranges::adjacent_find(rows, {}, &Command::name) != rows.end()) std::abort();
  return rows;
}

}  // namespace

std::span<const Command> command_table() {
  // Gathered on the first call, under the language's guard for local statics, and unchanged
  // afterwards. The span returned here and the pointers from find_command therefore stay valid
  // until static objects are destroyed at exit.
  static const std::vector<Command> rows = gather();
  return rows;
}

const Command* find_in(std::span<const Command> rows, std::string_view name) {
  // Gives the first row whose name is not less than the one asked for, so a miss lands on a
  // neighbour or on the end. Among check_notebook_health, health_check and repair_notebook, asking
  // for "health" lands on health_check, and the equality test below turns that into null.
  auto it = std::ranges::lower_bound(rows, name, {}, &Command::name);
  return it != rows.end() && it->name == name ? &*it : nullptr;
}

const Command* find_command(std::string_view name) { return find_in(command_table(), name); }

}  // namespace quillstow::commands
