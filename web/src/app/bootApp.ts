// The page's start: load the settings, then reopen the most recently used notebook or leave the
// launch view. Never fails; the view follows whether a notebook is open, not the answer.
import type { OpenExistingOutcome } from '../lib/tree/notebookOpening.svelte';

export interface BootSteps {
  loadApp: () => Promise<void>;
  getRecents: () => string[];
  isNotebookOpen: () => Promise<boolean>;
  openNotebook: (path: string) => Promise<OpenExistingOutcome>;
  recordRecent: (path: string) => Promise<void>;
  onNotebookGone: (path: string) => Promise<void>;
}

async function ignoringFailure(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch {
    // A failing step of the start changes only what is shown.
  }
}

async function answersTrue(step: () => Promise<boolean>): Promise<boolean> {
  try {
    return (await step()) === true;
  } catch {
    return false;
  }
}

export async function bootApp(steps: BootSteps): Promise<'opened' | 'picker'> {
  await ignoringFailure(steps.loadApp);
  if (await answersTrue(steps.isNotebookOpen)) return 'opened';
  let recents: string[];
  try {
    recents = steps.getRecents();
  } catch {
    recents = [];
  }
  const path = recents[recents.length - 1];
  if (path === undefined) return 'picker';
  let outcome: OpenExistingOutcome;
  try {
    outcome = await steps.openNotebook(path);
  } catch {
    return 'picker';
  }
  if (outcome === 'not_found') {
    await ignoringFailure(() => steps.onNotebookGone(path));
    return 'picker';
  }
  if (!(await answersTrue(steps.isNotebookOpen))) return 'picker';
  await ignoringFailure(() => steps.recordRecent(path));
  return 'opened';
}
