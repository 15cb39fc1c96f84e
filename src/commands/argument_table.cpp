// The argument lists of the 118 command tasks, in declaration order, and the pool each body runs
// on; the dispatcher's name table and the "not built yet" tasks read it.
#include "commands/argument_table.hpp"

#include <algorithm>
#include <array>

namespace quillstow::commands {
namespace {

using enum Arg;

// Each list is named after its contents and its order is the order in which a task takes its
// arguments, so the name and the braces have to change together. Rows with the same signature
// share one array. A row stores only a span, which owns nothing, so these arrays must stay at
// namespace scope: they last as long as the program, and so do the spans pointing at them.
constexpr std::array<Arg, 1> args_app{app};
// Only `backup_staleness` uses this list. The path is the one argument the enum marks as optional,
// and nothing in the list itself says so, so a reader of the table has to know it from the `Arg`
// value.
constexpr std::array<Arg, 2> args_app_destination_path{app, destination_path};
constexpr std::array<Arg, 2> args_app_entry_id{app, entry_id};
// Managed state and the application handle stand beside JSON arguments in one list; `is_state`
// tells the state entries apart by enum position. This list holds no JSON argument at all, so
// `pick_photo` needs nothing from its payload, while the next list adds `req` for the other two
// pickers.
constexpr std::array<Arg, 3> args_app_handle_drop_list{app, handle, drop_list};
constexpr std::array<Arg, 4> args_app_handle_drop_list_req{app, handle, drop_list, req};
constexpr std::array<Arg, 4> args_app_handle_registry_req{app, handle, registry, req};
constexpr std::array<Arg, 3> args_app_handle_req{app, handle, req};
constexpr std::array<Arg, 2> args_app_href{app, href};
constexpr std::array<Arg, 2> args_app_req{app, req};
// The passphrase is an argument of its own beside `req`, not a field within it, so
// `confirm_backup_encryption` has two JSON values to decode.
constexpr std::array<Arg, 3> args_app_req_passphrase{app, req, passphrase};
constexpr std::array<Arg, 1> args_handle{handle};
constexpr std::array<Arg, 3> args_handle_drop_list_req{handle, drop_list, req};
// `get_blob_bytes` is the only task that takes the in-flight state, which stands between the
// notebook handle and the request.
constexpr std::array<Arg, 3> args_handle_in_flight_req{handle, in_flight, req};
constexpr std::array<Arg, 2> args_handle_req{handle, req};
constexpr std::array<Arg, 2> args_registry_req{registry, req};
constexpr std::array<Arg, 1> args_req{req};
constexpr std::array<Arg, 1> args_root{root};
constexpr std::array<Arg, 2> args_root_name{root, name};

// Rows must stay in ascending byte order of the name, because `find_task` searches by halving; a
// row out of place could make itself or its neighbours unfindable. An underscore sorts before
// lowercase letters, so `back_up_now` precedes `backup_encryption_state` and `list_tag_aliases`
// precedes `list_tags_for_item`. The size is part of the type: one row too many fails to compile,
// but a missing row leaves an empty-named entry at the end, which breaks the order. Every
// `blocking` row takes `app` first and lists no managed state.
constexpr std::array<TaskArguments, 118> table{{
    {"add_column", args_handle_req, Runs::worker},
    {"add_dataset", args_handle_drop_list_req, Runs::worker},
    {"add_ics", args_handle_drop_list_req, Runs::worker},
    {"add_photo", args_handle_drop_list_req, Runs::worker},
    {"apply_tag", args_handle_req, Runs::worker},
    {"archive_instance", args_handle_req, Runs::worker},
    {"archive_node", args_app_handle_req, Runs::worker},
    {"back_up_now", args_app_req, Runs::blocking},
    {"backup_encryption_state", args_app_req, Runs::blocking},
    {"backup_staleness", args_app_destination_path, Runs::blocking},
    {"begin_backup_encryption", args_app_req, Runs::blocking},
    {"cancel_backup_encryption", args_app, Runs::blocking},
    {"check_backup_recovery_code", args_app_req, Runs::blocking},
    {"check_notebook_health", args_app_req, Runs::blocking},
    {"clone_node", args_handle_req, Runs::worker},
    {"confirm_backup_encryption", args_app_req_passphrase, Runs::blocking},
    {"convert_to_editable", args_handle_req, Runs::worker},
    {"copy_page_canvases", args_handle_req, Runs::worker},
    {"create_blank_form_target", args_handle_req, Runs::worker},
    {"create_editable_table", args_handle_req, Runs::worker},
    {"create_form_target", args_handle_req, Runs::worker},
    {"create_group", args_handle_req, Runs::worker},
    {"create_instance", args_handle_req, Runs::worker},
    {"create_or_get_tag", args_handle_req, Runs::worker},
    {"create_rich_text_instance", args_handle_req, Runs::worker},
    {"create_sketch_instance", args_handle_req, Runs::worker},
    {"create_tag_alias", args_handle_req, Runs::worker},
    {"delete_backup_generation", args_app_req, Runs::blocking},
    {"delete_column", args_handle_req, Runs::worker},
    {"delete_group", args_handle_req, Runs::worker},
    {"delete_instance", args_handle_req, Runs::worker},
    {"delete_node", args_handle_req, Runs::worker},
    {"delete_row", args_handle_req, Runs::worker},
    {"delete_tag", args_handle_req, Runs::worker},
    {"delete_tag_alias", args_handle_req, Runs::worker},
    {"erase_rollback_file", args_app_req, Runs::blocking},
    {"forget_all_backup_keys", args_app, Runs::blocking},
    {"get_app_settings", args_app, Runs::worker},
    {"get_blob_bytes", args_handle_in_flight_req, Runs::worker},
    {"get_bundle_settings", args_registry_req, Runs::worker},
    {"get_calendar_event_detail", args_handle_req, Runs::worker},
    {"get_children", args_handle_req, Runs::worker},
    {"get_item_meta", args_handle_req, Runs::worker},
    {"get_node", args_handle_req, Runs::worker},
    {"get_notebook_catalog", args_app, Runs::worker},
    {"get_notebook_storage_root", args_app, Runs::worker},
    {"get_rich_text_instance", args_handle_req, Runs::worker},
    {"get_sketch_instance", args_handle_req, Runs::worker},
    {"group_instances", args_handle_req, Runs::worker},
    {"health_check", args_req, Runs::worker},
    {"insert_node", args_handle_req, Runs::worker},
    {"insert_row", args_handle_req, Runs::worker},
    {"is_notebook_open", args_handle, Runs::worker},
    {"list_all_tags", args_handle_req, Runs::worker},
    {"list_backup_generations", args_app_req, Runs::blocking},
    {"list_calendar_events", args_handle_req, Runs::worker},
    {"list_dataset", args_handle_req, Runs::worker},
    {"list_groups_by_page", args_handle_req, Runs::worker},
    {"list_instances", args_handle_req, Runs::worker},
    {"list_notebooks_in_root", args_root, Runs::worker},
    {"list_registered_destinations", args_app, Runs::blocking},
    {"list_rollback_files", args_app, Runs::blocking},
    {"list_tag_aliases", args_handle_req, Runs::worker},
    {"list_tags_for_item", args_handle_req, Runs::worker},
    {"make_template", args_handle_req, Runs::worker},
    {"merge_tags", args_handle_req, Runs::worker},
    {"migrate_node", args_handle_req, Runs::worker},
    {"move_node", args_handle_req, Runs::worker},
    {"new_from_template", args_handle_req, Runs::worker},
    {"object_store_removal_disclosure", args_app_entry_id, Runs::blocking},
    {"open_external_link", args_app_href, Runs::worker},
    {"open_notebook", args_app_handle_registry_req, Runs::worker},
    {"open_or_create_notebook", args_app_handle_registry_req, Runs::worker},
    {"pair_with_short_code", args_app_req, Runs::blocking},
    {"parse_search_query", args_handle_req, Runs::worker},
    {"paste_dataset", args_handle_req, Runs::worker},
    {"pick_dataset", args_app_handle_drop_list_req, Runs::worker},
    {"pick_ics", args_app_handle_drop_list_req, Runs::worker},
    {"pick_photo", args_app_handle_drop_list, Runs::worker},
    {"read_form_answers_file", args_handle_req, Runs::worker},
    {"rebuild_search_index", args_handle_req, Runs::worker},
    {"reconcile_reclaim_mark", args_app_req, Runs::blocking},
    {"record_shutdown", args_handle_req, Runs::worker},
    {"remove_item_meta", args_handle_req, Runs::worker},
    {"remove_object_store_destination", args_app_entry_id, Runs::blocking},
    {"remove_tag", args_handle_req, Runs::worker},
    {"rename_column", args_handle_req, Runs::worker},
    {"rename_node", args_handle_req, Runs::worker},
    {"rename_tag", args_handle_req, Runs::worker},
    {"reorder_column", args_handle_req, Runs::worker},
    {"repair_notebook", args_app_req, Runs::blocking},
    {"resolve_canvas", args_handle_req, Runs::worker},
    {"resolve_new_notebook_path", args_root_name, Runs::worker},
    {"restore_backup_generation", args_app_req, Runs::blocking},
    {"retrieve_instance", args_handle_req, Runs::worker},
    {"retrieve_node", args_app_handle_req, Runs::worker},
    {"rotate_backup_passphrase", args_app_req, Runs::blocking},
    {"rotate_backup_passphrase_with_code", args_app_req, Runs::blocking},
    {"save_host_destination", args_app_req, Runs::blocking},
    {"save_object_store_destination", args_app_req, Runs::blocking},
    {"search_capabilities", args_handle_req, Runs::worker},
    {"search_query", args_handle_req, Runs::worker},
    {"set_app_settings", args_app_req, Runs::worker},
    {"set_bundle_settings", args_registry_req, Runs::worker},
    {"set_item_meta", args_handle_req, Runs::worker},
    {"set_node_settings", args_handle_req, Runs::worker},
    {"set_rich_text_instance_doc", args_handle_req, Runs::worker},
    {"set_sketch_instance_doc", args_handle_req, Runs::worker},
    {"set_template_flag", args_handle_req, Runs::worker},
    {"test_registered_connection", args_app_entry_id, Runs::blocking},
    {"ungroup_instances", args_handle_req, Runs::worker},
    {"unlock_backup_destination", args_app_req, Runs::blocking},
    {"unlock_backup_with_code", args_app_req, Runs::blocking},
    {"update_cell", args_handle_req, Runs::worker},
    {"update_instance", args_handle_req, Runs::worker},
    {"verify_backup", args_app_req, Runs::blocking},
    {"verify_backup_generation", args_app_req, Runs::blocking},
    {"write_form_answers_file", args_handle_req, Runs::worker},
}};

}  // namespace

// The span refers to the constant table itself, so callers may keep it, and the command names
// inside it, for the whole run without copying.
std::span<const TaskArguments> task_table() { return table; }

// Finds the row by binary search, so a lookup among 118 rows takes about seven name comparisons.
// Matching is exact and case-sensitive, with no prefix matches and no trimming.
const TaskArguments* find_task(std::string_view command) {
  // This yields the first row whose name is not less than `command`, which is not yet a match. For
  // example, `rename` sorts after `remove_tag` and before `rename_column`, so the search stops at
  // `rename_column`, and the comparison below turns that into null.
  auto it = std::lower_bound(table.begin(), table.end(), command,
                             [](const TaskArguments& t, std::string_view n) { return t.command < n; });
  // The end test has to come first: a name sorting after `write_form_answers_file`, such as `zzz`,
  // gives the end iterator, which must not be dereferenced. A hit returns a pointer into the
  // constant table, so the caller neither frees it nor has to worry about its lifetime.
  return it != table.end() && it->command == command ? &*it : nullptr;
}

// Four keys differ from their enumerators by being in camel case: `dropList`, `inFlight`,
// `entryId` and `destinationPath`. The rest are spelled alike. The views point at string literals
// and so never dangle. With no `default` case, a compiler that warns about unhandled enumerators
// can point here when `Arg` gains a value.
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
  // Reached only for a value outside the named enumerators, for instance one made by a cast; the
  // result is then an empty key.
  return {};
}

}  // namespace quillstow::commands
