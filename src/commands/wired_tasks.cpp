// One line per command group: a group that lands adds its table here.
#include "commands/wired_tasks.hpp"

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

// Functions are kept here rather than their spans, so a table is fetched only when a lookup
// reaches it. A group missing from this list raises no error here, but find_wired_task cannot find
// its commands.
constexpr std::span<const WiredTask> (*const groups[])() = {
    notebook_lifecycle_tasks,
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
    backup_encryption_tasks,
};

}  // namespace

TaskBody find_wired_task(std::string_view command) {
  // Groups are walked in the order above and the first match wins, so a name entered twice would
  // get the earlier body. For archive_node the walk passes five groups before it reaches
  // tree_archive_tasks, the sixth.
  for (auto group : groups) {
    for (const WiredTask& task : group()) {
      if (task.command == command) return task.body;
    }
  }
  // No match is an ordinary result, so the caller must test for null before calling the body.
  return nullptr;
}

}  // namespace quillstow::commands
