// Every command the page sends to the native side and what it gets back, and the native failure
// texts the page recognises. invokeCommand is typed by this map: a command's arguments and its reply
// come from the native catalogue itself (commands.gen.ts, written by the build from the catalogue's
// request records and reply shapes), so neither is spelled at a call or here.
import type { CommandArgs, CommandReplies } from './commands.gen';
import type { AppSettings } from './settingsRecord';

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

  /** Why a typed recovery code was not read: not a code, another version, "expected 8 lines, found 2", failing lines, swapped lines. */
  RECOVERY_NOT_A_CODE,
  RECOVERY_VERSION,
  RECOVERY_LINES_EXPECTED,
  RECOVERY_LINES_FOUND,
  RECOVERY_LINES_FAILED,
  RECOVERY_LINES_DISAGREE,

  /** A backup folder that is not there yet, but which the first backup can make. */
  FOLDER_NOT_CREATED_YET,
} from './commands.gen';

// ── Request records ──────────────────────────────────────────────────────────────────────────────
// Names the page gives the catalogue's own request records.

/** A new canvas's rectangle on its page, and its settings text. */
export type CanvasPlacementRequest = CommandArgs['create_sketch_instance']['req'];
export type UpdateInstanceRequest = CommandArgs['update_instance']['req'];
/** Where a tag or an item's facts belong. */
export type ItemSource = CommandArgs['get_item_meta']['req'];
export type ObjectStoreDestinationRequest = CommandArgs['save_object_store_destination']['req'];

// ── The map ──────────────────────────────────────────────────────────────────────────────────────

/** Every command of the native catalogue. */
export type CommandName = keyof CommandReplies;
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
/** What a command answers: the native reply record's own type. */
export type ReplyOf<K extends CommandName> = CommandReplies[K];
/** The rest parameters of invokeCommand: none for a command sent without arguments. */
export type ArgList<K extends CommandName> = ArgsOf<K> extends void ? [] : [args: ArgsOf<K>];
