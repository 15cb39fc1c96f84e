// The replies of the backup, destination and encryption commands as the screens read them, and the
// small formatting the screens share (sizes, the destination's name).

export type DestinationRef = { kind: 'path'; path: string } | { kind: 'registered'; entry_id: string };

export interface BackupRunDto {
  run_id: string;
  destination_id: string;
  notebook_id: string;
  objects_written: number;
  objects_skipped: number;
  bytes_written: number;
  reclaimed: number;
  encrypted: boolean;
  reclaim_refused_stale_listing: boolean;
}

export interface VerifyReportDto {
  notebook_id: string;
  entries_checked: number;
  snapshot_rehashed: boolean;
  every_entry_rehashed: boolean;
}

export type StalenessState = 'no_destination' | 'never_backed_up' | 'up_to_date' | 'stale' | 'clock_unusable' | 'locked';

export interface BackupStalenessDto {
  state: StalenessState;
  last_backup_at: number | null;
  oldest_unbacked_change_days: number | null;
  from_cache: boolean;
  signal: boolean;
  threshold_days: number;
}

export interface ReclaimMarkRebuildDto {
  observed_highest: number;
  observed_count: number;
  [member: string]: number;
}

export interface GenerationRowDto {
  id: string;
  notebook_id: string;
  notebook_title: string | null;
  created_at: number;
  apparent_size: number;
  reclaimable_size: number;
  is_legacy: boolean;
}

export interface GenerationListReply {
  generations: GenerationRowDto[];
  other_notebooks: { generations: GenerationRowDto[]; generation_count: number; disk_size: number };
  scoped_to_open_notebook: boolean;
  space: { available: number | null; required_for_next_run: number; sufficient: 'sufficient' | 'insufficient' | 'unknown'; reserved: number } | null;
  unreadable: { id: string; reason: string }[];
  encrypted: boolean;
}

export interface DeleteGenerationReply {
  objects_removed: number;
  bytes_reclaimed: number;
  objects_unmeasured: number;
  reclaim_refused_stale_listing: boolean;
}

export interface RestoreReply {
  restored_path: string;
  entries_restored: number;
  notebook_id: string;
  encrypted: boolean;
}

export interface RollbackFileDto {
  version: number;
  size_bytes: number;
  modified_unix_secs: number | null;
}

export interface RollbackFilesReply {
  files: RollbackFileDto[];
  notebook_open: boolean;
}

export interface UnlockOutcomeDto {
  destination_id: string;
  source: string;
  remembered: boolean;
  not_remembered_because: string | null;
}

export interface EncryptionStateDto {
  encrypted: boolean;
  can_enable: boolean;
  blocked_reason: 'already_encrypted' | 'holds_generations' | null;
}

export interface ForgetKeysReport {
  cleared: number;
  failed: number;
  credentials_cleared: number;
  credentials_failed: number;
  set_intact: boolean;
  unqualified: boolean;
}

export interface RotateOutcomeDto {
  destination_id: string;
  source: string;
  remembered: boolean;
}

export interface RecoveryCodeCheckDto {
  result: 'matches' | 'does_not_match' | 'indeterminate';
  message: string;
  unlocked: boolean;
}

export interface RegisteredDestinationDto {
  entry_id: string;
  nickname: string;
  location:
    | { kind: 'host'; address: string; fingerprint: string }
    | { kind: 'object_store'; bucket: string; region: string; host: string; addressing: 'path' | 'virtual-hosted' };
  cost: {
    incurs_vendor_charges: boolean;
    leaves_local_network: boolean;
    reach: string | null;
    local_address: string | null;
    same_segment: boolean | null;
    summary: string;
    caution: string | null;
  };
  credential_state: 'held' | 'not_saved' | 'unreadable';
  cached_destination_id: string | null;
}

export interface RegisteredDestinationsDto {
  destinations: RegisteredDestinationDto[];
  skipped_rows: number;
}

export interface RemovalDisclosureDto {
  entry_id: string;
  nickname: string;
  bucket: string;
  credential_state: 'held' | 'not_saved' | 'unreadable';
  ever_opened: boolean;
}

export interface ConnectionTestDto {
  reachable: boolean;
  host: string;
  problem: { kind: 'host' | 'object_store'; problem: string } | null;
  message: string;
}

const UNITS = ['bytes', 'KB', 'MB', 'GB', 'TB'];

/** A byte count for people: whole bytes, then one decimal in the next units of 1,000. */
export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return 'unknown';
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} ${value === 1 ? 'byte' : 'bytes'}` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

export const CREDENTIAL_LABELS: Record<RegisteredDestinationDto['credential_state'], string> = {
  held: 'Key saved on this computer',
  not_saved: 'No key saved on this computer',
  unreadable: 'The saved key could not be read',
};

export const sameDestination = (a: DestinationRef | null, b: DestinationRef | null): boolean =>
  a !== null && b !== null && (a.kind === 'path' ? b.kind === 'path' && a.path === b.path : b.kind === 'registered' && a.entry_id === b.entry_id);
