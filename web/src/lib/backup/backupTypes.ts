// What the backup screens share around the backup commands' replies: a destination reference, the
// staleness states and the small formatting (sizes, the destination's credential words).
import type { RegisteredDestinationDto } from '../ipc/commands.gen';

export type DestinationRef = { kind: 'path'; path: string } | { kind: 'registered'; entry_id: string };

export type StalenessState =
  'no_destination' | 'never_backed_up' | 'up_to_date' | 'stale' | 'clock_unusable' | 'locked';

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
  a !== null &&
  b !== null &&
  (a.kind === 'path' ? b.kind === 'path' && a.path === b.path : b.kind === 'registered' && a.entry_id === b.entry_id);
