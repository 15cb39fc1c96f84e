// Reading a notebook health report: the repair plan it suggests, its findings split by whether
// they can be repaired here, the advice for those that cannot, and the repair outcome's lines.
import type { HealthFinding, HealthReport, RepairReply } from '../ipc/commands.gen';

export type FindingSeverity = 'warning' | 'critical';

export interface RepairPlan {
  recompute_refcounts: boolean;
  remove_orphan_files: boolean;
  vacuum: boolean;
  rebuild_search_index: boolean;
}

export const EMPTY_PLAN: RepairPlan = Object.freeze({
  recompute_refcounts: false,
  remove_orphan_files: false,
  vacuum: false,
  rebuild_search_index: false,
});

const PLAN_FLAG_OF_CHECK: Record<string, keyof RepairPlan> = {
  blob_refcount: 'recompute_refcounts',
  blob_orphan_file: 'remove_orphan_files',
  fts_index: 'rebuild_search_index',
};

/** The plan that repairs what the report marks repairable; vacuum is never chosen this way. */
export function planFromReport(report: HealthReport | null): RepairPlan {
  const plan = { ...EMPTY_PLAN };
  for (const finding of report?.findings ?? []) {
    const flag = finding.repairable ? PLAN_FLAG_OF_CHECK[finding.check] : undefined;
    if (flag) plan[flag] = true;
  }
  return plan;
}

export function planIsEmpty(plan: RepairPlan): boolean {
  return !plan.recompute_refcounts && !plan.remove_orphan_files && !plan.vacuum && !plan.rebuild_search_index;
}

export function findingGroups(report: HealthReport): { repairable: HealthFinding[]; notRepairable: HealthFinding[] } {
  return {
    repairable: report.findings.filter((f) => f.repairable),
    notRepairable: report.findings.filter((f) => !f.repairable),
  };
}

const ADVICE: Record<string, string> = {
  integrity:
    'This notebook’s database is damaged. Restore it from a backup — damage like this cannot be repaired in place, and continuing to write to it makes it worse.',
  blob_missing_file:
    'Some stored content is missing from this notebook. Restore from a backup to get it back; nothing here can recreate it.',
  schema_version:
    'This notebook was written by a different version of the app. Open it with that version, or restore from a backup.',
  foreign_key:
    'Some internal links point at records that are no longer there. Restore from a backup if content appears to be missing.',
  table_presence: 'This notebook’s database is empty. Restore it from a backup.',
  blob_dangling_ref:
    'Something references content this notebook has no record of. Restore from a backup if content appears to be missing.',
};

export function adviceFor(check: string): string {
  return Object.hasOwn(ADVICE, check) ? ADVICE[check]! : 'Restore this notebook from a backup.';
}

export function severityIcon(severity: FindingSeverity): string {
  return severity === 'critical' ? '🔴' : '🟡';
}

export function problemSummary(count: number): string {
  return count === 1 ? '1 problem found.' : `${count} problems found.`;
}

/** The lines under "✓ Repair finished.", each only when it applies. */
export function repairOutcomeLines(outcome: RepairReply): string[] {
  const lines: string[] = [];
  if (outcome.refcounts_corrected > 0) lines.push(`${outcome.refcounts_corrected} reference count(s) corrected`);
  if (outcome.orphan_files_removed > 0) lines.push(`${outcome.orphan_files_removed} unused content file(s) removed`);
  if (outcome.vacuumed) lines.push('the database was reorganised');
  if (outcome.search_index_rebuilt) lines.push('the search index was rebuilt');
  return lines;
}
