// The page's command map against the native command table, and what the map's types refuse.
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, expect, it, vi } from 'vitest';
import type { CommandName } from '../../src/lib/ipc/commands';
import { invokeCommand } from '../../src/lib/ipc/invoke';
import { installFakeShell } from './fakeShell';

afterEach(() => vi.unstubAllGlobals());

// Every command of the map, once: `satisfies` fails the build for a name the map lacks (excess
// property) and for a map entry missing here.
const MAP_NAMES = {
  add_column: true, add_dataset: true, add_ics: true, add_photo: true, apply_tag: true, archive_instance: true,
  archive_node: true, back_up_now: true, backup_encryption_state: true, backup_staleness: true,
  begin_backup_encryption: true, cancel_backup_encryption: true, check_backup_recovery_code: true,
  check_notebook_health: true, clone_node: true, confirm_backup_encryption: true, convert_to_editable: true,
  create_blank_form_target: true, create_editable_table: true, create_form_target: true, create_group: true,
  create_instance: true, create_or_get_tag: true, create_rich_text_instance: true,
  create_sketch_instance: true, create_tag_alias: true, delete_backup_generation: true, delete_column: true,
  delete_group: true, delete_instance: true, delete_node: true, delete_row: true, delete_tag: true,
  delete_tag_alias: true, erase_rollback_file: true, forget_all_backup_keys: true, get_app_settings: true,
  get_blob_bytes: true, get_bundle_settings: true, get_calendar_event_detail: true, get_children: true,
  get_item_meta: true, get_node: true, get_notebook_catalog: true, get_notebook_storage_root: true,
  get_rich_text_instance: true, get_sketch_instance: true, group_instances: true, insert_node: true,
  insert_row: true, is_notebook_open: true, list_all_tags: true, list_backup_generations: true,
  list_calendar_events: true, list_dataset: true, list_instances: true, list_notebooks_in_root: true,
  list_registered_destinations: true, list_rollback_files: true, list_tag_aliases: true,
  list_tags_for_item: true, make_template: true, merge_tags: true, migrate_node: true, move_node: true,
  new_from_template: true, object_store_removal_disclosure: true, open_external_link: true,
  open_notebook: true, open_or_create_notebook: true, pair_with_short_code: true, parse_search_query: true,
  paste_dataset: true, pick_dataset: true, pick_ics: true, pick_photo: true, quit_gate_refused: true,
  read_form_answers_file: true, reconcile_reclaim_mark: true, record_shutdown: true,
  remove_object_store_destination: true, remove_tag: true, rename_column: true, rename_node: true,
  rename_tag: true, reorder_column: true, repair_notebook: true, resolve_canvas: true,
  resolve_new_notebook_path: true, restore_backup_generation: true, retrieve_instance: true,
  retrieve_node: true, rotate_backup_passphrase: true, rotate_backup_passphrase_with_code: true,
  save_host_destination: true, save_object_store_destination: true, search_capabilities: true,
  search_query: true, set_app_settings: true, set_bundle_settings: true, set_node_settings: true,
  set_rich_text_instance_doc: true, set_sketch_instance_doc: true, test_registered_connection: true,
  unlock_backup_destination: true, unlock_backup_with_code: true, update_cell: true, update_instance: true,
  verify_backup: true, verify_backup_generation: true, write_form_answers_file: true,
} satisfies Record<CommandName, true>;

// The native catalogue's rows: each command group's file lists `{"<name>", <frame><…>}` beside its bodies.
function nativeCommands(): Set<string> {
  const folder = resolve(__dirname, '../../../src/commands');
  const names = readdirSync(folder)
    .filter((file) => file.endsWith('.cpp'))
    .flatMap((file) => [...readFileSync(resolve(folder, file), 'utf8').matchAll(/^\s*\{"([a-z_]+)",/gm)].map((m) => m[1]!));
  return new Set(names);
}

it('names only commands the native side has', () => {
  const native = nativeCommands();
  expect(native.size).toBeGreaterThan(0);
  const unknown = Object.keys(MAP_NAMES).filter((name) => !native.has(name));
  expect(unknown).toEqual([]);
});

it('sends the name and the argument object as given, and no object when the command takes none', async () => {
  const shell = installFakeShell({ is_notebook_open: () => true, get_node: () => null });
  expect(await invokeCommand('is_notebook_open')).toBe(true);
  expect(await invokeCommand('get_node', { req: { node_id: 'n1' } })).toBeNull();
  expect(shell.calls).toEqual([
    { name: 'is_notebook_open', args: undefined },
    { name: 'get_node', args: { req: { node_id: 'n1' } } },
  ]);
});

// Never called: the build checks these lines, and each must be refused by the types.
export async function refusedByTheMap(): Promise<void> {
  // @ts-expect-error a name the map does not have
  void invokeCommand('get_nodes', { req: { node_id: 'n1' } });
  // @ts-expect-error a field of the wrong type
  void invokeCommand('get_node', { req: { node_id: 1 } });
  // @ts-expect-error a command that takes arguments, sent without them
  void invokeCommand('get_node');
  // @ts-expect-error a command that takes none, sent with some
  void invokeCommand('is_notebook_open', { req: {} });
  // @ts-expect-error the reply is the map's, not the caller's choice
  const reply: string = await invokeCommand('is_notebook_open');
  void reply;
}
