// needs: qs_test_bridge
// The start and the notebook picker against the test bridge with real files: a fresh application
// data folder and notebooks made in a temporary folder per test; jq and sqlite3 judge what was stored.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import {
  BRIDGE,
  bridgeCall,
  bridgeIt,
  count,
  jq,
  openPage,
  sessionPerTest,
  settingsFile,
  settled,
  sqliteJson,
  start,
  unexpectedProblems,
  type Session,
} from './harness';

const sessions = sessionPerTest();

/** Stores settings through the bridge's own commands (the defaults with the given fields), as the app writes them. */
async function storeSettings(s: Session, fields: Record<string, unknown>): Promise<void> {
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await bridgeCall(s, BRIDGE.command + 'set_app_settings', { req: { settings: { ...app, ...fields } } });
}

/** Makes a notebook through the bridge's own command, then lets go of it as a shutdown does. */
async function makeNotebook(s: Session, path: string): Promise<void> {
  await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path } });
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', {
    req: { flush_ok: true, failed_stores: 0, timed_out: false },
  });
}

bridgeIt('a newest recent notebook that was deleted is forgotten, keeping the older paths', async () => {
  const s = sessions.track(await start({ server: 'bridge' }));
  const [older, gone] = [join(s.folder, 'Older.quillstow'), join(s.folder, 'Gone.quillstow')];
  await makeNotebook(s, older);
  await storeSettings(s, { recent_bundle_paths: [older, gone] });
  await openPage(s);
  await s.page.waitForSelector('.launch');
  await expect
    .poll(() => s.page.locator('.launch-error').textContent())
    .toBe('That notebook no longer exists at its saved location — removed from Recent.');
  await expect.poll(() => jq(settingsFile(s), '.payload.recent_bundle_paths')).toEqual([older]);
  expect(unexpectedProblems(s)).toEqual([]);
  await settled(s);
});

bridgeIt(
  '"New notebook…" makes Trip.quillstow once, shows it, records it, and the recent entry reopens it',
  async () => {
    const s = sessions.track(await start({ server: 'bridge' }));
    await openPage(s);
    const page = s.page;
    await page.waitForSelector('.launch');
    await bridgeCall(s, BRIDGE.dialog, { answer: join(s.folder, 'Trip') });
    s.holdNext('open_or_create_notebook');
    const create = page.getByRole('button', { name: 'New notebook…' });
    await create.click();
    await expect.poll(() => create.isDisabled()).toBe(true);
    await page.evaluate(() =>
      [...document.querySelectorAll<HTMLButtonElement>('.picker button')].forEach((b) => b.click()),
    );
    s.release('open_or_create_notebook');
    await page.waitForSelector('main.workspace');
    const bundle = join(s.folder, 'Trip.quillstow');
    expect(count(s, 'open_or_create_notebook')).toBe(1);
    expect(existsSync(join(bundle, 'format.json'))).toBe(true);
    expect(sqliteJson(join(bundle, 'notebook.db'), 'SELECT kind FROM nodes WHERE parent_id IS NULL')).toEqual([
      { kind: 'notebook' },
    ]);
    await expect.poll(() => jq(settingsFile(s), '.payload.recent_bundle_paths[-1]')).toBe(bundle);
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    await page.waitForSelector('.launch');
    await page.locator('.entry', { hasText: bundle }).click();
    await page.waitForSelector('main.workspace');
    expect(count(s, 'open_notebook')).toBe(1);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);

bridgeIt('a notebook from a newer version fails with the open error and stays in the recent list', async () => {
  const s = sessions.track(await start({ server: 'bridge' }));
  const newer = join(s.folder, 'Newer.quillstow');
  await makeNotebook(s, newer);
  execFileSync('sqlite3', [join(newer, 'notebook.db'), 'PRAGMA user_version = 20']);
  await storeSettings(s, { recent_bundle_paths: [newer] });
  await openPage(s);
  await s.page.waitForSelector('.launch');
  await expect.poll(() => s.page.locator('.launch-error').textContent()).toMatch(/^openExistingNotebook: ./);
  expect(jq(settingsFile(s), '.payload.recent_bundle_paths')).toEqual([newer]);
  await settled(s);
});

bridgeIt(
  'the launch screen asks for the storage folder once: shown again after "Switch notebooks" it asks nothing and never shows "Loading…"',
  async () => {
    const s = sessions.track(await start({ server: 'bridge' }));
    await openPage(s);
    const page = s.page;
    const create = page.getByRole('button', { name: 'New notebook…' });
    await create.waitFor();
    expect(count(s, 'get_notebook_storage_root')).toBe(1);
    // From here on, any "Loading…" the launch area shows is recorded.
    await page.evaluate(() => {
      const w = window as unknown as { __loadingSeen: boolean };
      w.__loadingSeen = false;
      new MutationObserver(() => {
        if (document.querySelector('.picker .loading')) w.__loadingSeen = true;
      }).observe(document.body, { childList: true, subtree: true });
    });
    await bridgeCall(s, BRIDGE.dialog, { answer: join(s.folder, 'Trip') });
    await create.click();
    await page.waitForSelector('main.workspace');
    await page.getByRole('button', { name: 'Switch notebooks' }).click();
    await create.waitFor();
    await page.getByRole('button', { name: 'Open notebook…' }).waitFor();
    await settled(s);
    expect(count(s, 'get_notebook_storage_root')).toBe(1);
    expect(await page.evaluate(() => (window as unknown as { __loadingSeen: boolean }).__loadingSeen)).toBe(false);
  },
);
