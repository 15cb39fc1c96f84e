// The backup panel's sentences: what a backup run did, and how old the open notebook's backup is.
import type { BackupRunDto, BackupStalenessDto } from '../ipc/commands.gen';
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

/** How long ago a time of less than a day back was, as people say it: "a moment ago", "5 minutes ago". */
export function sinceWithinADay(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  if (minutes < 1) return 'a moment ago';
  if (minutes < 60) return minutes === 1 ? 'a minute ago' : `${minutes} minutes ago`;
  const hours = Math.floor(minutes / 60);
  return hours === 1 ? 'an hour ago' : `${hours} hours ago`;
}

/**
 * The reply counts the oldest unbacked change's age in whole days only; under a day, that change
 * lies after the last backup, whose own time is in the reply to the second, so the sentence names
 * the backup's age instead ("since the backup 5 minutes ago").
 */
export function stalenessText(s: BackupStalenessDto | null, nowSeconds: number = Date.now() / 1000): string {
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
      if (days === null) return 'Changes since the last backup are not backed up yet.';
      const since = s.last_backup_at === null ? null : Math.max(0, nowSeconds - s.last_backup_at);
      if (days <= 0 && since !== null && since < 86_400)
        return `Changes since the backup ${sinceWithinADay(since)} are not backed up yet.`;
      return `Changes from ${changesAge(days)} are not backed up yet.`;
    }
    case 'clock_unusable':
      return 'The last backup is dated in the future: check this computer’s clock.';
    case 'locked':
      return 'The backups here are locked, so their age is not known.';
  }
}
