// The backup panel's sentences: what a backup run did, and how old the open notebook's backup is.
import type { BackupRunDto, BackupStalenessDto } from './backupTypes';
import { formatBytes } from './backupTypes';

export function runSummary(run: BackupRunDto): string {
  const parts = [
    `Backed up: ${run.objects_written} new ${run.objects_written === 1 ? 'item' : 'items'} written (${formatBytes(run.bytes_written)})`,
  ];
  if (run.objects_skipped > 0) parts.push(`${run.objects_skipped} already at the destination`);
  if (run.reclaimed > 0) parts.push(`${run.reclaimed} unused removed`);
  let text = parts.join(', ') + '.';
  if (run.encrypted) text += ' The backup is encrypted.';
  if (run.reclaim_refused_stale_listing)
    text += ' Unused items were left in place because the destination’s listing may be incomplete.';
  return text;
}

/** How long ago the oldest change not backed up was made, from its whole days, as people say it. */
export function changesAge(days: number): string {
  if (days <= 0) return 'today';
  if (days === 1) return 'yesterday';
  return `${days} days ago`;
}

export function stalenessText(s: BackupStalenessDto | null): string {
  if (s === null) return '';
  switch (s.state) {
    case 'no_destination':
      return 'No backup folder is chosen yet.';
    case 'never_backed_up':
      return 'This notebook has not been backed up here yet.';
    case 'up_to_date':
      return 'The backup is up to date.';
    case 'stale': {
      const days = s.oldest_unbacked_change_days;
      return days === null
        ? 'Changes since the last backup are not backed up yet.'
        : `Changes from ${changesAge(days)} are not backed up yet.`;
    }
    case 'clock_unusable':
      return 'The last backup is dated in the future: check this computer’s clock.';
    case 'locked':
      return 'The backups here are locked, so their age is not known.';
  }
}
