// The staleness sentence: an unbacked change under a day old is named by the last backup's age, to
// the minute; older ones by their whole days.
import { describe, expect, it } from 'vitest';
import { stalenessText } from '../../src/lib/backup/backupText';
import type { BackupStalenessDto } from '../../src/lib/ipc/commands.gen';

const NOW = 1_800_000_000;

function stale(days: number | null, lastBackupAgo: number | null): BackupStalenessDto {
  return {
    state: 'stale',
    last_backup_at: lastBackupAgo === null ? null : NOW - lastBackupAgo,
    oldest_unbacked_change_days: days,
    from_cache: false,
    signal: days !== null && days >= 7,
    threshold_days: 7,
  };
}

describe('stalenessText', () => {
  it.each([
    [0, 20, 'Changes since the backup a moment ago are not backed up yet.'],
    [0, 60, 'Changes since the backup a minute ago are not backed up yet.'],
    [0, 5 * 60 + 59, 'Changes since the backup 5 minutes ago are not backed up yet.'],
    [0, 3600, 'Changes since the backup an hour ago are not backed up yet.'],
    [0, 23 * 3600 + 59 * 60, 'Changes since the backup 23 hours ago are not backed up yet.'],
    // The backup is a day or more old, the change less: the change's own age is all there is.
    [0, 2 * 86_400, 'Changes from today are not backed up yet.'],
    [0, null, 'Changes from today are not backed up yet.'],
    // A backup time a little ahead of this clock reads as just now.
    [0, -30, 'Changes since the backup a moment ago are not backed up yet.'],
    [1, 3 * 86_400, 'Changes from yesterday are not backed up yet.'],
    [9, 10 * 86_400, 'Changes from 9 days ago are not backed up yet.'],
    [null, 600, 'Changes since the last backup are not backed up yet.'],
  ])('a change %s days old, the backup %s s ago', (days, ago, text) => {
    expect(stalenessText(stale(days, ago), NOW)).toBe(text);
  });
});
