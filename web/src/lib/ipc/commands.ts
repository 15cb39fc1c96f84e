// Every command the page sends to the native side, with what it sends and what it gets back, and
// the native failure texts the page recognises. invokeCommand is typed by this map, so a command's
// name, arguments and reply are spelled once here instead of at each call.
//
// The shape stays plain on purpose: one entry per command, `args` (the argument object, or `void`
// when the page sends none) and `reply`. Record types that already have a home in a feature folder
// are imported from there; the small ones that only the wire knows are declared here.
import type { DestinationRef } from '../backup/backupTypes';
import type {
  BackupRunDto,
  BackupStalenessDto,
  ConnectionTestDto,
  DeleteGenerationReply,
  EncryptionStateDto,
  ForgetKeysReport,
  GenerationListReply,
  ReclaimMarkRebuildDto,
  RecoveryCodeCheckDto,
  RegisteredDestinationDto,
  RegisteredDestinationsDto,
  RemovalDisclosureDto,
  RestoreReply,
  RollbackFilesReply,
  RotateOutcomeDto,
  UnlockOutcomeDto,
  VerifyReportDto,
} from '../backup/backupTypes';
import type { CalendarEventDto } from '../calendar/layout';
import type { CalendarEventDetailDto, IcsImportReply } from '../calendar/calendarStore.svelte';
import type { InstanceDto } from '../canvas/instance';
import type { FileDestination } from '../form/formSubmit.svelte';
import type { HealthReport, RepairPlan, RepairReply } from '../health/healthReport';
import type { RootNotebook } from '../notebook/picker.svelte';
import type { ParseSearchQueryReply, SearchCapabilitiesDto, SearchMode, SearchQueryReply } from '../search/searchTypes';
import type { AppSettings, BundleSettings } from '../settings/appSettings.svelte';
import type { NewNode, NodePosition, NodeRecord } from '../tree/tree.svelte';
import type { DatasetDto, DatasetImportReply } from '../table/datasetStore.svelte';
import type { ItemMetaDto, MergeTagsReply, TagAliasDto, TagDto, TagWithCountDto } from '../tags/tagLists';

// ── Native failure texts the page tells apart ────────────────────────────────────────────────────
// Rejections are plain text; the page looks for these words in them (`includes`), never for a
// whole message, because the native side puts ids and details around them.

/** `open_notebook` when the bundle folder is gone. */
export const NOTEBOOK_NOT_FOUND = 'notebook_not_found';
/** Any notebook command while no notebook is open. */
export const NO_ACTIVE_NOTEBOOK = 'no active notebook';
/** An import of a path the drop hook has not recorded (yet): "photo not from a drop event", … */
export const NOT_FROM_DROP = 'not from a drop event';
/** `get_blob_bytes` when four reads are already in flight. */
export const BLOB_BUSY = 'get_blob_bytes busy';
/** `get_sketch_instance` for a sketch that has no stroke document yet. */
export const SKETCH_DOC_NOT_FOUND = 'sketch doc not found';
/** The tail of every "… not found" refusal. */
export const NOT_FOUND = 'not found';
/** Size caps: "… exceeds N byte cap". */
export const BYTE_CAP = 'byte cap';

/** Archive and retrieve refusals. */
export const ALREADY_ARCHIVED = 'already archived';
export const NOT_ARCHIVED = 'not archived';
export const READ_ONLY = 'read-only';
export const INVALID_ARCHIVE_REASON = 'invalid archive reason';
export const NOTE_REQUIRED = 'requires a note';
export const NOTE_NOT_MEANINGFUL = 'only meaningful with';

/** Table edits the cell can never take. */
export const EDIT_TARGET_NOT_FOUND = 'edit target not found';
export const INSTANCE_NOT_FOUND = 'instance not found';
export const INSTANCE_NOT_EDITABLE = 'instance is not editable';
export const INVALID_EDIT_INPUT = 'invalid edit input';
export const INVALID_CELL_VALUE = 'invalid cell value';
export const CELL_VALUE_NOT_SCALAR = 'cell value must be a scalar';

/** Refusals of an imported or pasted table ("dataset rejected: csv_malformed", "empty_input", …). */
export const DATASET_REJECTED = 'rejected';
export const DATASET_MALFORMED = 'malformed';
export const DATASET_EMPTY = 'empty';
export const DATASET_NO_COLUMNS = 'no_columns';
/** Refusals of an imported calendar file. */
export const CALENDAR_REJECTED = 'calendar rejected';
export const NOT_A_CALENDAR = 'not_a_calendar';

/** The answers-file folder cannot be used. */
export const FOLDER_CANONICALIZE_FAILED = 'canonicalize_failed';
export const FOLDER_NOT_A_DIRECTORY = 'folder_not_a_directory';

// ── Request records ──────────────────────────────────────────────────────────────────────────────

/** A new canvas's rectangle on its page, and its settings text. */
export interface CanvasPlacementRequest {
  page_id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  z_index: number;
  settings: string;
}

export interface UpdateInstanceRequest {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  z_index: number;
  z_minor?: number;
  settings: string;
}

/** Where a tag or an item's facts belong. */
export interface ItemSource {
  source_kind: string;
  source_id: string;
}

export interface ObjectStoreDestinationRequest {
  entry_id: string | null;
  nickname: string;
  bucket: string;
  region: string;
  host: string;
  addressing: 'path' | 'virtual-hosted';
  access_key_id: string;
  secret_access_key: string | null;
}

// ── Reply records only the wire knows ────────────────────────────────────────────────────────────

export interface OpenedNotebook {
  root_nodes?: NodeRecord[];
}

export type MoveNodeReply = { status: 'moved'; node: NodeRecord } | { status: 'rejected'; rejection: { rejection: string } };

export interface PhotoBlob {
  blob_sha256: string;
  intrinsic_width: number;
  intrinsic_height: number;
}

export interface BlobBytesReply {
  bytes: number[];
  mime: string;
}

/** A stored rich-text or sketch document: its JSON text and the schema it was written with. */
export interface StoredDocReply {
  data: string;
  schema_version: number;
}

// ── The map ──────────────────────────────────────────────────────────────────────────────────────

type Req<T> = { req: T };
type Entry<A, R> = { args: A; reply: R };

export interface CommandMap {
  // Notebooks and the tree
  open_or_create_notebook: Entry<Req<{ path: string }>, OpenedNotebook>;
  open_notebook: Entry<Req<{ path: string }>, OpenedNotebook>;
  is_notebook_open: Entry<void, boolean>;
  get_notebook_storage_root: Entry<void, string | null>;
  list_notebooks_in_root: Entry<{ root: string }, RootNotebook[]>;
  resolve_new_notebook_path: Entry<{ root: string; name: string }, string>;
  get_notebook_catalog: Entry<void, { entries?: Record<string, unknown>[] }>;
  get_children: Entry<Req<{ parent_id: string | null }>, NodeRecord[]>;
  get_node: Entry<Req<{ node_id: string }>, NodeRecord | null>;
  insert_node: Entry<Req<NewNode>, NodeRecord>;
  rename_node: Entry<Req<{ node_id: string; new_name: string }>, NodeRecord>;
  move_node: Entry<Req<{ node_id: string; new_parent_id: string | null; position: NodePosition }>, MoveNodeReply>;
  clone_node: Entry<Req<{ node_id: string }>, NodeRecord>;
  make_template: Entry<Req<{ source_page_id: string }>, NodeRecord>;
  new_from_template: Entry<Req<{ template_page_id: string; parent_id: string }>, NodeRecord>;
  archive_node: Entry<Req<{ node_id: string; reason: string; note: string | null }>, NodeRecord>;
  retrieve_node: Entry<Req<{ node_id: string }>, NodeRecord>;
  migrate_node: Entry<Req<{ node_id: string }>, { archive_path: string }>;
  delete_node: Entry<Req<{ node_id: string }>, null>;
  set_node_settings: Entry<Req<{ node_id: string; settings: string | null }>, NodeRecord>;

  // Settings, health, shutdown
  get_app_settings: Entry<void, AppSettings>;
  set_app_settings: Entry<Req<{ settings: AppSettings }>, null>;
  get_bundle_settings: Entry<Req<{ bundle_root: string }>, BundleSettings>;
  set_bundle_settings: Entry<Req<{ bundle_root: string; settings: BundleSettings }>, null>;
  check_notebook_health: Entry<Req<{ quick: boolean }>, HealthReport>;
  repair_notebook: Entry<Req<{ plan: RepairPlan }>, RepairReply>;
  record_shutdown: Entry<Req<{ flush_ok: boolean; failed_stores: number; timed_out: boolean }>, boolean>;
  quit_gate_refused: Entry<void, null>;
  open_external_link: Entry<{ href: string }, null>;

  // Canvases and groups
  list_instances: Entry<Req<{ page_id: string }>, InstanceDto[]>;
  resolve_canvas: Entry<Req<{ canvas_id: string }>, { page_id?: string | null }>;
  create_instance: Entry<Req<CanvasPlacementRequest & { kind: string; source_hash: string }>, InstanceDto>;
  update_instance: Entry<Req<UpdateInstanceRequest>, InstanceDto>;
  archive_instance: Entry<Req<{ id: string; reason: string; note: string | null }>, InstanceDto>;
  retrieve_instance: Entry<Req<{ id: string }>, InstanceDto>;
  delete_instance: Entry<Req<{ id: string }>, null>;
  create_group: Entry<Req<{ page_id: string; parent_group_id: string | null; settings: string }>, { id: string }>;
  group_instances: Entry<Req<{ group_id: string; instance_ids: string[] }>, null>;
  delete_group: Entry<Req<{ id: string }>, { cascaded_child_groups: number; ungrouped_instances: number }>;

  // Rich text and sketches
  create_rich_text_instance: Entry<Req<CanvasPlacementRequest & { page_opening: boolean }>, InstanceDto>;
  get_rich_text_instance: Entry<Req<{ instance_id: string }>, StoredDocReply | null>;
  set_rich_text_instance_doc: Entry<Req<{ instance_id: string; data: string }>, null>;
  create_sketch_instance: Entry<Req<CanvasPlacementRequest>, InstanceDto>;
  get_sketch_instance: Entry<Req<{ instance_id: string }>, StoredDocReply | null>;
  set_sketch_instance_doc: Entry<Req<{ instance_id: string; data: string }>, null>;

  // Pictures
  add_photo: Entry<Req<{ path: string }>, PhotoBlob>;
  pick_photo: Entry<void, PhotoBlob | null>;
  get_blob_bytes: Entry<Req<{ sha256: string }>, BlobBytesReply>;

  // Data tables and form targets
  list_dataset: Entry<Req<{ instance_id: string; sort_col_key: string | null; descending: boolean }>, DatasetDto | null>;
  add_dataset: Entry<Req<CanvasPlacementRequest & { path: string }>, DatasetImportReply>;
  pick_dataset: Entry<Req<CanvasPlacementRequest>, DatasetImportReply | null>;
  paste_dataset: Entry<Req<CanvasPlacementRequest & { text: string }>, DatasetImportReply>;
  create_editable_table: Entry<Req<CanvasPlacementRequest>, InstanceDto>;
  create_blank_form_target: Entry<Req<CanvasPlacementRequest>, InstanceDto>;
  create_form_target: Entry<Req<CanvasPlacementRequest & { source_instance_id: string }>, InstanceDto>;
  convert_to_editable: Entry<Req<CanvasPlacementRequest & { source_instance_id: string }>, InstanceDto>;
  update_cell: Entry<Req<{ instance_id: string; row_id: string; col_key: string; value_json: string }>, null>;
  insert_row: Entry<Req<{ instance_id: string; cells: string }>, null>;
  delete_row: Entry<Req<{ instance_id: string; row_id: string }>, null>;
  add_column: Entry<Req<{ instance_id: string; name: string; type_hint: string; position: number }>, null>;
  delete_column: Entry<Req<{ instance_id: string; col_key: string }>, null>;
  rename_column: Entry<Req<{ instance_id: string; col_key: string; new_name: string }>, null>;
  reorder_column: Entry<Req<{ instance_id: string; col_key: string; new_position: number }>, null>;
  read_form_answers_file: Entry<
    Req<{ page_id: string; format: string; destination: FileDestination }>,
    { path: string; text: string | null; max_bytes: number }
  >;
  write_form_answers_file: Entry<Req<{ page_id: string; format: string; text: string; destination: FileDestination }>, { path: string }>;

  // Calendars
  add_ics: Entry<Req<CanvasPlacementRequest & { path: string }>, IcsImportReply>;
  pick_ics: Entry<Req<CanvasPlacementRequest>, IcsImportReply | null>;
  list_calendar_events: Entry<Req<{ instance_id: string }>, CalendarEventDto[]>;
  get_calendar_event_detail: Entry<Req<{ event_id: string }>, CalendarEventDetailDto | null>;

  // Search
  parse_search_query: Entry<Req<{ text: string; mode: SearchMode }>, ParseSearchQueryReply>;
  search_query: Entry<Req<{ query: unknown; limit: number; offset: number }>, SearchQueryReply>;
  search_capabilities: Entry<Req<Record<string, never>>, SearchCapabilitiesDto>;

  // Tags and item facts
  list_all_tags: Entry<Req<Record<string, never>>, TagWithCountDto[]>;
  create_or_get_tag: Entry<Req<{ name: string }>, TagDto>;
  rename_tag: Entry<Req<{ tag_id: string; new_name: string }>, TagDto>;
  merge_tags: Entry<Req<{ loser_id: string; winner_id: string }>, MergeTagsReply>;
  delete_tag: Entry<Req<{ tag_id: string }>, null>;
  apply_tag: Entry<Req<ItemSource & { tag_id: string }>, { newly_applied: boolean }>;
  remove_tag: Entry<Req<ItemSource & { tag_id: string }>, { removed: boolean }>;
  list_tags_for_item: Entry<Req<ItemSource>, TagDto[]>;
  create_tag_alias: Entry<Req<{ alias: string; tag_id: string }>, null>;
  delete_tag_alias: Entry<Req<{ alias: string }>, { removed: boolean }>;
  list_tag_aliases: Entry<Req<{ tag_id: string }>, TagAliasDto[]>;
  get_item_meta: Entry<Req<ItemSource>, ItemMetaDto[]>;

  // Backups
  back_up_now: Entry<Req<{ destination: DestinationRef }>, BackupRunDto>;
  backup_staleness: Entry<{ destinationPath: string | null }, BackupStalenessDto>;
  backup_encryption_state: Entry<Req<{ destination: DestinationRef }>, EncryptionStateDto>;
  list_backup_generations: Entry<Req<{ destination: DestinationRef }>, GenerationListReply>;
  verify_backup: Entry<Req<{ destination: DestinationRef }>, VerifyReportDto>;
  verify_backup_generation: Entry<Req<{ destination: DestinationRef; generation_id: string }>, VerifyReportDto>;
  delete_backup_generation: Entry<Req<{ destination: DestinationRef; generation_id: string }>, DeleteGenerationReply>;
  restore_backup_generation: Entry<
    Req<{ destination: DestinationRef; generation_id: string; into_parent_dir: string; folder_name: string }>,
    RestoreReply
  >;
  reconcile_reclaim_mark: Entry<Req<{ destination: DestinationRef; listing_asserted_complete: boolean }>, ReclaimMarkRebuildDto>;
  list_rollback_files: Entry<Record<string, never>, RollbackFilesReply>;
  erase_rollback_file: Entry<Req<{ version: number }>, { version: number; bytes_freed: number }>;
  begin_backup_encryption: Entry<Req<{ destination: DestinationRef; passphrase: string }>, { rendered: string }>;
  cancel_backup_encryption: Entry<void, null>;
  confirm_backup_encryption: Entry<Req<{ destination: DestinationRef; transcribed: string }> & { passphrase: string }, null>;
  check_backup_recovery_code: Entry<Req<{ destination: DestinationRef; transcribed: string }>, RecoveryCodeCheckDto>;
  unlock_backup_destination: Entry<Req<{ destination: DestinationRef; passphrase: string }>, UnlockOutcomeDto>;
  unlock_backup_with_code: Entry<Req<{ destination: DestinationRef; transcribed: string }>, UnlockOutcomeDto>;
  rotate_backup_passphrase: Entry<
    Req<{ destination: DestinationRef; current_passphrase: string; new_passphrase: string }>,
    RotateOutcomeDto
  >;
  rotate_backup_passphrase_with_code: Entry<Req<{ destination: DestinationRef; transcribed: string; new_passphrase: string }>, RotateOutcomeDto>;
  forget_all_backup_keys: Entry<void, ForgetKeysReport>;
  list_registered_destinations: Entry<void, RegisteredDestinationsDto | null>;
  save_object_store_destination: Entry<Req<ObjectStoreDestinationRequest>, RegisteredDestinationDto>;
  save_host_destination: Entry<Req<{ entry_id: string | null; nickname: string; pairing_code: string }>, RegisteredDestinationDto>;
  pair_with_short_code: Entry<Req<{ nickname: string; short_code: string; address: string }>, RegisteredDestinationDto>;
  test_registered_connection: Entry<{ entryId: string }, ConnectionTestDto>;
  object_store_removal_disclosure: Entry<{ entryId: string }, RemovalDisclosureDto>;
  remove_object_store_destination: Entry<{ entryId: string }, null>;
}

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K]['args'];
export type ReplyOf<K extends CommandName> = CommandMap[K]['reply'];
/** The rest parameters of invokeCommand: none for a command sent without arguments. */
export type ArgList<K extends CommandName> = ArgsOf<K> extends void ? [] : [args: ArgsOf<K>];
