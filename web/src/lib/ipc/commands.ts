// Every command the page sends to the native side and what it gets back, and the native failure
// texts the page recognises. invokeCommand is typed by this map: a command's arguments come from
// the native catalogue itself (commands.gen.ts, written by the build from the catalogue's request
// records), its reply from the entry here, so neither is spelled at a call.
//
// Record types that already have a home in a feature folder are imported from there; the small ones
// that only the wire knows are declared here.
import type { CommandArgs } from './commands.gen';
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
// whole message, because the native side puts ids and details around them. Each is the native
// constant its message is made from, printed into commands.gen.ts by the build.
export {
  /** `open_notebook` when the bundle folder is gone. */
  NOTEBOOK_NOT_FOUND,
  /** Any notebook command while no notebook is open. */
  NO_ACTIVE_NOTEBOOK,
  /** An import of a path the drop hook has not recorded (yet): "photo not from a drop event", … */
  NOT_FROM_DROP,
  /** `get_blob_bytes` when four reads are already in flight. */
  BLOB_BUSY,
  /** `get_sketch_instance` for a sketch that has no stroke document yet. */
  SKETCH_DOC_NOT_FOUND,
  /** The tail of every "… not found" refusal. */
  NOT_FOUND,
  /** Size caps: "… exceeds N byte cap". */
  BYTE_CAP,

  /** Archive and retrieve refusals. */
  ALREADY_ARCHIVED,
  NOT_ARCHIVED,
  READ_ONLY,
  INVALID_ARCHIVE_REASON,
  NOTE_REQUIRED,
  NOTE_NOT_MEANINGFUL,

  /** Table edits the cell can never take. */
  EDIT_TARGET_NOT_FOUND,
  INSTANCE_NOT_FOUND,
  INSTANCE_NOT_EDITABLE,
  INVALID_EDIT_INPUT,
  INVALID_CELL_VALUE,
  CELL_VALUE_NOT_SCALAR,

  /** Refusals of an imported or pasted table ("dataset rejected: csv_malformed", "empty_input", …). */
  DATASET_REJECTED,
  DATASET_MALFORMED,
  DATASET_EMPTY,
  DATASET_NO_COLUMNS,
  /** Refusals of an imported calendar file. */
  CALENDAR_REJECTED,
  NOT_A_CALENDAR,

  /** The answers-file folder cannot be used. */
  FOLDER_CANONICALIZE_FAILED,
  FOLDER_NOT_A_DIRECTORY,
} from './commands.gen';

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

/** Each command the page sends, and its reply. */
export interface CommandMap {
  // Notebooks and the tree
  open_or_create_notebook: OpenedNotebook;
  open_notebook: OpenedNotebook;
  is_notebook_open: boolean;
  get_notebook_storage_root: string | null;
  list_notebooks_in_root: RootNotebook[];
  resolve_new_notebook_path: string;
  get_notebook_catalog: { entries?: Record<string, unknown>[] };
  get_children: NodeRecord[];
  get_node: NodeRecord | null;
  insert_node: NodeRecord;
  rename_node: NodeRecord;
  move_node: MoveNodeReply;
  clone_node: NodeRecord;
  make_template: NodeRecord;
  new_from_template: NodeRecord;
  archive_node: NodeRecord;
  retrieve_node: NodeRecord;
  migrate_node: { archive_path: string };
  delete_node: null;
  set_node_settings: NodeRecord;

  // Settings, health, shutdown
  get_app_settings: AppSettings;
  set_app_settings: null;
  get_bundle_settings: BundleSettings;
  set_bundle_settings: null;
  check_notebook_health: HealthReport;
  repair_notebook: RepairReply;
  record_shutdown: boolean;
  quit_gate_refused: null;
  open_external_link: null;

  // Canvases and groups
  list_instances: InstanceDto[];
  resolve_canvas: { page_id?: string | null };
  create_instance: InstanceDto;
  update_instance: InstanceDto;
  archive_instance: InstanceDto;
  retrieve_instance: InstanceDto;
  delete_instance: null;
  create_group: { id: string };
  group_instances: null;
  delete_group: { cascaded_child_groups: number; ungrouped_instances: number };

  // Rich text and sketches
  create_rich_text_instance: InstanceDto;
  get_rich_text_instance: StoredDocReply | null;
  set_rich_text_instance_doc: null;
  create_sketch_instance: InstanceDto;
  get_sketch_instance: StoredDocReply | null;
  set_sketch_instance_doc: null;

  // Pictures
  add_photo: PhotoBlob;
  pick_photo: PhotoBlob | null;
  get_blob_bytes: BlobBytesReply;

  // Data tables and form targets
  list_dataset: DatasetDto | null;
  add_dataset: DatasetImportReply;
  pick_dataset: DatasetImportReply | null;
  paste_dataset: DatasetImportReply;
  create_editable_table: InstanceDto;
  create_blank_form_target: InstanceDto;
  create_form_target: InstanceDto;
  convert_to_editable: InstanceDto;
  update_cell: null;
  insert_row: null;
  delete_row: null;
  add_column: null;
  delete_column: null;
  rename_column: null;
  reorder_column: null;
  read_form_answers_file: { path: string; text: string | null; max_bytes: number };
  write_form_answers_file: { path: string };

  // Calendars
  add_ics: IcsImportReply;
  pick_ics: IcsImportReply | null;
  list_calendar_events: CalendarEventDto[];
  get_calendar_event_detail: CalendarEventDetailDto | null;

  // Search
  parse_search_query: ParseSearchQueryReply;
  search_query: SearchQueryReply;
  search_capabilities: SearchCapabilitiesDto;

  // Tags and item facts
  list_all_tags: TagWithCountDto[];
  create_or_get_tag: TagDto;
  rename_tag: TagDto;
  merge_tags: MergeTagsReply;
  delete_tag: null;
  apply_tag: { newly_applied: boolean };
  remove_tag: { removed: boolean };
  list_tags_for_item: TagDto[];
  create_tag_alias: null;
  delete_tag_alias: { removed: boolean };
  list_tag_aliases: TagAliasDto[];
  get_item_meta: ItemMetaDto[];

  // Backups
  back_up_now: BackupRunDto;
  backup_staleness: BackupStalenessDto;
  backup_encryption_state: EncryptionStateDto;
  list_backup_generations: GenerationListReply;
  verify_backup: VerifyReportDto;
  verify_backup_generation: VerifyReportDto;
  delete_backup_generation: DeleteGenerationReply;
  restore_backup_generation: RestoreReply;
  reconcile_reclaim_mark: ReclaimMarkRebuildDto;
  list_rollback_files: RollbackFilesReply;
  erase_rollback_file: { version: number; bytes_freed: number };
  begin_backup_encryption: { rendered: string };
  cancel_backup_encryption: null;
  confirm_backup_encryption: null;
  check_backup_recovery_code: RecoveryCodeCheckDto;
  unlock_backup_destination: UnlockOutcomeDto;
  unlock_backup_with_code: UnlockOutcomeDto;
  rotate_backup_passphrase: RotateOutcomeDto;
  rotate_backup_passphrase_with_code: RotateOutcomeDto;
  forget_all_backup_keys: ForgetKeysReport;
  list_registered_destinations: RegisteredDestinationsDto | null;
  save_object_store_destination: RegisteredDestinationDto;
  save_host_destination: RegisteredDestinationDto;
  pair_with_short_code: RegisteredDestinationDto;
  test_registered_connection: ConnectionTestDto;
  object_store_removal_disclosure: RemovalDisclosureDto;
  remove_object_store_destination: null;
}

export type CommandName = keyof CommandMap;
// The page stores back the whole settings record it loaded: it reads a few of its fields and
// carries the others through unchanged, so its record type is looser than the catalogue's.
interface PageArgs {
  set_app_settings: { req: { settings: AppSettings } };
}
/** What a command sends: the native catalogue's own argument type; none when it takes none. */
export type ArgsOf<K extends CommandName> = K extends keyof PageArgs
  ? PageArgs[K]
  : CommandArgs[K] extends Record<string, never>
    ? void
    : CommandArgs[K];
export type ReplyOf<K extends CommandName> = CommandMap[K];
/** The rest parameters of invokeCommand: none for a command sent without arguments. */
export type ArgList<K extends CommandName> = ArgsOf<K> extends void ? [] : [args: ArgsOf<K>];
