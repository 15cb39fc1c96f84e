// needs: qs_test_bridge
// The start against the test bridge with real files: settings files written by the test, notebooks
// made by the bridge's own commands, and jq as the judge of what the page stored.
import { execFileSync, spawn } from 'node:child_process';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import {
  BRIDGE,
  bridgeCall,
  bridgeIt,
  jq,
  openPage,
  sessionPerTest,
  settingsFile,
  settingsFileText,
  SETTINGS_PATH,
  start,
  type Session,
} from './harness';

const sessions = sessionPerTest();

/** A session whose settings file holds `fileText` (none when null). */
async function withSettings(fileText: string | null): Promise<Session> {
  return sessions.track(
    await start({ server: 'bridge', dataFiles: fileText === null ? {} : { [SETTINGS_PATH]: fileText } }),
  );
}

/** Writes the settings file with `recent_bundle_paths` as given, through jq. */
function writeRecent(s: Session, paths: string[]): void {
  const args = paths.flatMap((p, i) => ['--arg', `p${i}`, p]);
  const list = paths.map((_, i) => `$p${i}`).join(', ');
  execFileSync('bash', [
    '-c',
    `mkdir -p "$(dirname "$0")" && jq -n "$@" > "$0"`,
    settingsFile(s),
    ...args,
    `{schema_version: 1, payload: {theme: "dark", recent_bundle_paths: [${list}]}}`,
  ]);
}

/** Makes a notebook at the path through the bridge's own command, before the page loads. */
async function makeNotebook(s: Session, path: string): Promise<void> {
  await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path } });
}

bridgeIt('with no settings file shows the launch view after the settings and storage-root commands', async () => {
  const s = await withSettings(null);
  await openPage(s);
  await s.page.waitForSelector('.launch');
  // Besides the quit flow's listener (a plugin command): the settings, then the picker's storage-folder question.
  expect(s.commandNames().filter((n) => !n.startsWith('plugin:'))).toEqual([
    'get_app_settings',
    'get_notebook_storage_root',
  ]);
  expect(s.problems).toEqual([]);
  expect(s.violations).toEqual([]);
  expect(s.foreignRequests).toEqual([]);
});

bridgeIt('reopens the last of A, B, C and keeps it last', async () => {
  const s = await withSettings(null);
  const [a, b, c] = ['A', 'B', 'C'].map((n) => join(s.folder, `${n}.quillstow`));
  await makeNotebook(s, c!);
  writeRecent(s, [a!, b!, c!]);
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  expect(jq(settingsFile(s), '.payload.recent_bundle_paths')).toEqual([a, b, c]);
});

bridgeIt('a notebook moved away is forgotten with the exact text', async () => {
  const s = await withSettings(null);
  const [a, b, c] = ['A', 'B', 'C'].map((n) => join(s.folder, `${n}.quillstow`));
  await makeNotebook(s, c!);
  renameSync(c!, c + '.moved');
  writeRecent(s, [a!, b!, c!]);
  await openPage(s);
  await s.page.waitForSelector('.launch');
  await expect
    .poll(() => s.page.textContent('.launch-error'))
    .toBe('That notebook no longer exists at its saved location — removed from Recent.');
  expect(jq(settingsFile(s), '.payload.recent_bundle_paths')).toEqual([a, b]);
});

bridgeIt('a notebook whose lock another process holds stays closed, with the native text', async () => {
  const s = await withSettings(null);
  const c = join(s.folder, 'C.quillstow');
  await makeNotebook(s, c);
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', {
    req: { flush_ok: true, failed_stores: 0, timed_out: false },
  });
  const holder = spawn('flock', [join(c, '.quillstow.lock'), 'sleep', '60'], { stdio: 'ignore' });
  try {
    writeRecent(s, [c]);
    await openPage(s);
    await s.page.waitForSelector('.launch');
    expect(await s.page.textContent('.launch-error')).toMatch(/^openExistingNotebook: ./);
    expect(await bridgeCall(s, BRIDGE.command + 'is_notebook_open')).toBe(false);
  } finally {
    holder.kill();
  }
});

bridgeIt('a settings file from a newer version gives the launch view in the default appearance', async () => {
  const s = await withSettings(
    settingsFileText({ theme: 'light', palette: 'rose', recent_bundle_paths: ['/nowhere'] }, 999),
  );
  await openPage(s);
  await s.page.waitForSelector('.launch');
  const look = await s.page.evaluate(() =>
    ['data-palette', 'data-corner', 'data-font-sans'].map((n) => document.documentElement.getAttribute(n)),
  );
  expect(look).toEqual(['verdanel', 'rounded', 'inter']);
});
