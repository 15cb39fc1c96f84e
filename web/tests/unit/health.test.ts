// Health reports read for the panel (plan, groups, advice, outcome lines) and the health store
// against a fake shell: check, repair, and the quick check when a notebook opens.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  adviceFor,
  findingGroups,
  planFromReport,
  problemSummary,
  repairOutcomeLines,
} from '../../src/lib/health/healthReport';
import type { HealthFinding, HealthReport, RepairReply } from '../../src/lib/ipc/commands.gen';
import { deferred, installFakeShell } from './fakeShell';
import { instanceRow } from './wireRecords';

const finding = (check: string, repairable: boolean, severity: 'warning' | 'critical' = 'warning'): HealthFinding => ({
  check,
  severity,
  detail: `${check} detail`,
  repairable,
});
const report = (...findings: HealthFinding[]): HealthReport => ({
  findings,
  has_critical: findings.some((f) => f.severity === 'critical'),
});
const outcome = (fields: Partial<RepairReply>): RepairReply => ({
  refused: null,
  detail: 'done',
  backup_bytes: 0,
  refcounts_corrected: 0,
  orphan_files_removed: 0,
  required_bytes: null,
  available_bytes: null,
  vacuumed: false,
  search_index_rebuilt: false,
  remaining: report(),
  ...fields,
});

describe('the repair plan from a report', () => {
  const cases: [string, HealthReport | null, string[]][] = [
    ['no report', null, []],
    ['a reference count', report(finding('blob_refcount', true)), ['recompute_refcounts']],
    [
      'a stray file and the index',
      report(finding('blob_orphan_file', true), finding('fts_index', true)),
      ['remove_orphan_files', 'rebuild_search_index'],
    ],
    [
      'findings not marked repairable choose nothing',
      report(finding('blob_refcount', false), finding('integrity', false, 'critical')),
      [],
    ],
  ];
  it.each(cases)('%s', (_, r, flags) => {
    const plan = planFromReport(r);
    expect(
      Object.entries(plan)
        .filter(([, on]) => on)
        .map(([flag]) => flag),
    ).toEqual(flags);
    expect(plan.vacuum).toBe(false);
  });
});

describe('finding groups and advice', () => {
  it('splits in report order', () => {
    const r = report(
      finding('integrity', false, 'critical'),
      finding('blob_refcount', true),
      finding('foreign_key', false),
      finding('fts_index', true),
    );
    const groups = findingGroups(r);
    expect(groups.repairable.map((f) => f.check)).toEqual(['blob_refcount', 'fts_index']);
    expect(groups.notRepairable.map((f) => f.check)).toEqual(['integrity', 'foreign_key']);
  });

  const advice: [string, string][] = [
    [
      'integrity',
      'This notebook’s database is damaged. Restore it from a backup — damage like this cannot be repaired in place, and continuing to write to it makes it worse.',
    ],
    [
      'blob_missing_file',
      'Some stored content is missing from this notebook. Restore from a backup to get it back; nothing here can recreate it.',
    ],
    [
      'schema_version',
      'This notebook was written by a different version of the app. Open it with that version, or restore from a backup.',
    ],
    [
      'foreign_key',
      'Some internal links point at records that are no longer there. Restore from a backup if content appears to be missing.',
    ],
    ['table_presence', 'This notebook’s database is empty. Restore it from a backup.'],
    [
      'blob_dangling_ref',
      'Something references content this notebook has no record of. Restore from a backup if content appears to be missing.',
    ],
    ['something_new', 'Restore this notebook from a backup.'],
    ['constructor', 'Restore this notebook from a backup.'],
  ];
  it.each(advice)('advice for %s', (check, text) => expect(adviceFor(check)).toBe(text));

  it('counts problems', () => {
    expect(problemSummary(1)).toBe('1 problem found.');
    expect(problemSummary(2)).toBe('2 problems found.');
  });

  const lines: [string, Partial<RepairReply>, string[]][] = [
    ['two counts, no files', { refcounts_corrected: 2 }, ['2 reference count(s) corrected']],
    [
      'a file',
      { orphan_files_removed: 1, refcounts_corrected: 1 },
      ['1 reference count(s) corrected', '1 unused content file(s) removed'],
    ],
    [
      'vacuum and index',
      { vacuumed: true, search_index_rebuilt: true },
      ['the database was reorganised', 'the search index was rebuilt'],
    ],
    ['nothing', {}, []],
  ];
  it.each(lines)('outcome lines: %s', (_, fields, expected) =>
    expect(repairOutcomeLines(outcome(fields))).toEqual(expected),
  );
});

type HealthModule = typeof import('../../src/lib/health/health.svelte');
let H: HealthModule;
beforeEach(async () => {
  vi.resetModules();
  H = await import('../../src/lib/health/health.svelte');
});
afterEach(() => vi.unstubAllGlobals());

describe('HealthStore', () => {
  it('a check fills the report and the plan; a failed one clears them and says why', async () => {
    let fail = false;
    installFakeShell({
      check_notebook_health: () =>
        fail
          ? Promise.reject('no active notebook')
          : report(finding('blob_refcount', true), finding('integrity', false, 'critical')),
    });
    const store = new H.HealthStore();
    await store.check();
    expect(store.report?.findings).toHaveLength(2);
    expect(store.plan.recompute_refcounts).toBe(true);
    expect(store.healthy).toBe(false);
    fail = true;
    await store.check();
    expect(store.report).toBeNull();
    expect(store.planEmpty).toBe(true);
    expect(store.lastError).toBe('no active notebook');
  });

  it('a second check while one runs sends nothing; a repair with an empty plan sends nothing', async () => {
    const held = deferred<HealthReport>();
    const shell = installFakeShell({ check_notebook_health: () => held.promise });
    const store = new H.HealthStore();
    const first = store.check();
    await store.check();
    await store.repair();
    held.resolve(report());
    await first;
    expect(shell.calls.map((c) => c.name)).toEqual(['check_notebook_health']);
    expect(shell.calls[0]!.args).toEqual({ req: { quick: false } });
    expect(store.healthy).toBe(true);
  });

  it('a repair sends the plan, takes the remaining report and a fresh plan; a refusal is an answer', async () => {
    const shell = installFakeShell({
      check_notebook_health: () => report(finding('blob_refcount', true), finding('blob_orphan_file', true)),
      repair_notebook: () => outcome({ refcounts_corrected: 1, remaining: report(finding('fts_index', true)) }),
    });
    const store = new H.HealthStore();
    await store.check();
    store.plan.vacuum = true;
    store.plan.remove_orphan_files = false;
    await store.repair();
    expect(shell.callsOf('repair_notebook')).toEqual([
      {
        req: {
          plan: { recompute_refcounts: true, remove_orphan_files: false, vacuum: true, rebuild_search_index: false },
        },
      },
    ]);
    expect(store.lastOutcome?.refcounts_corrected).toBe(1);
    expect(store.report?.findings.map((f) => f.check)).toEqual(['fts_index']);
    expect(store.plan).toEqual({
      recompute_refcounts: false,
      remove_orphan_files: false,
      vacuum: false,
      rebuild_search_index: true,
    });
  });

  it('a failed repair keeps the report and drops the outcome', async () => {
    installFakeShell({
      check_notebook_health: () => report(finding('blob_refcount', true)),
      repair_notebook: () => Promise.reject('the task did not run to completion'),
    });
    const store = new H.HealthStore();
    await store.check();
    await store.repair();
    expect(store.report?.findings).toHaveLength(1);
    expect(store.lastOutcome).toBeNull();
    expect(store.lastError).toBe('the task did not run to completion');
  });

  it('the open-time check shows findings only, and not at all when the setting is off', async () => {
    let answer: HealthReport = report(finding('integrity', false, 'critical'));
    const shell = installFakeShell({ check_notebook_health: () => answer });
    const store = new H.HealthStore();
    await store.notebookChanged('/a.quillstow', true);
    expect(shell.calls[0]!.args).toEqual({ req: { quick: true } });
    expect(store.openNotice?.findings).toHaveLength(1);
    expect(store.checking).toBe(false);
    answer = report();
    await store.notebookChanged('/b.quillstow', true);
    expect(store.openNotice).toBeNull();
    await store.notebookChanged('/c.quillstow', false);
    await store.notebookChanged(null, true);
    expect(shell.calls).toHaveLength(2);
  });

  it('a late quick-check answer for the previous notebook is dropped', async () => {
    const slow = deferred<HealthReport>();
    const answers = [slow.promise, Promise.resolve(report())];
    installFakeShell({ check_notebook_health: () => answers.shift() });
    const store = new H.HealthStore();
    const first = store.notebookChanged('/old.quillstow', true);
    await store.notebookChanged('/new.quillstow', true);
    slow.resolve(report(finding('integrity', false, 'critical')));
    await first;
    expect(store.openNotice).toBeNull();
  });
});
