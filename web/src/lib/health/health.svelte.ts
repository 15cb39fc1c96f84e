// The open notebook's health as the page holds it: the full check and the repair of the settings
// panel, and the quick check run when a notebook opens, behind the red notice strip.
import { errorText, invokeCommand } from '../ipc/invoke';
import { EMPTY_PLAN, planFromReport, planIsEmpty, type RepairPlan } from './healthReport';
import type { HealthReport, RepairReply } from '../ipc/commands.gen';

export class HealthStore {
  checking = $state(false);
  repairing = $state(false);
  report = $state.raw<HealthReport | null>(null);
  lastOutcome = $state.raw<RepairReply | null>(null);
  lastError = $state<string | null>(null);
  plan = $state<RepairPlan>({ ...EMPTY_PLAN });
  openNotice = $state.raw<HealthReport | null>(null);

  /** The bundle path the open-time check belongs to; an answer for another path is dropped. */
  #openCheckPath: string | null = null;

  get busy(): boolean {
    return this.checking || this.repairing;
  }

  get healthy(): boolean {
    return this.report !== null && this.report.findings.length === 0;
  }

  get planEmpty(): boolean {
    return planIsEmpty(this.plan);
  }

  async check(): Promise<void> {
    if (this.busy) return;
    this.checking = true;
    this.lastError = null;
    this.lastOutcome = null;
    try {
      const report = await invokeCommand('check_notebook_health', { req: { quick: false } });
      this.report = report;
      this.plan = planFromReport(report);
    } catch (error) {
      this.report = null;
      this.plan = { ...EMPTY_PLAN };
      this.lastError = errorText(error);
    } finally {
      this.checking = false;
    }
  }

  async repair(): Promise<void> {
    if (this.busy || this.planEmpty) return;
    this.repairing = true;
    this.lastError = null;
    try {
      const outcome = await invokeCommand('repair_notebook', { req: { plan: { ...this.plan } } });
      this.lastOutcome = outcome;
      this.report = outcome.remaining;
      this.plan = planFromReport(outcome.remaining);
    } catch (error) {
      this.lastOutcome = null;
      this.lastError = errorText(error);
    } finally {
      this.repairing = false;
    }
  }

  /** The quick check of the notebook that just opened at the path. */
  async checkOnOpen(bundlePath: string | null = this.#openCheckPath): Promise<void> {
    let report: HealthReport | null = null;
    try {
      const answer = await invokeCommand('check_notebook_health', { req: { quick: true } });
      report = answer.findings.length > 0 ? answer : null;
    } catch {
      report = null;
    }
    // Another notebook may have opened while the check ran: its strip must not describe this one.
    if (bundlePath !== this.#openCheckPath) return;
    this.openNotice = report;
  }

  dismissOpenNotice(): void {
    this.openNotice = null;
  }

  /** The open notebook changed: the notice goes, and a newly opened notebook is checked when asked. */
  notebookChanged(bundlePath: string | null, checkOnOpen: boolean): Promise<void> {
    this.#openCheckPath = bundlePath;
    this.dismissOpenNotice();
    if (bundlePath === null || !checkOnOpen) return Promise.resolve();
    return this.checkOnOpen(bundlePath);
  }
}

export const health = new HealthStore();
