// needs: qs_test_bridge
// The start against the test bridge with real files: settings files written by the test, notebooks
// made by the bridge's own commands, and jq as the judge of what the page stored.
import { execFileSync, spawn } from 'node:child_process';
import { renameSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { BRIDGE, bridgeCall, jq, openPage, sessionPerTest, settingsFile, start, type Session } from './harness';

// Registered with CTest once the test bridge is part of the build, which then names it here.
const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);

const sessions = sessionPerTest();

async function withSettings(settings: Record<string, unknown> | null): Promise<Session> {
  return sessions.track(
    await start({ server: 'bridge', dataFiles: settings === null ? {} : { 'app-settings.json': JSON.stringify(settings) } }),
  );
}

/** Makes a notebook at the path through the bridge's own command, before the page loads. */
async function makeNotebook(s: Session, path: string): Promise<void> {
  await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path } });
}

bridgeIt('with no settings file shows the launch view after exactly one command', async () => {
  const s = await withSettings(null);
  await openPage(s);
  await s.page.waitForSelector('.launch');
  expect(s.commandNames()).toEqual(['get_app_settings']);
  expect(s.problems).toEqual([]);
  expect(s.violations).toEqual([]);
  expect(s.foreignRequests).toEqual([]);
});

bridgeIt('reopens the last of A, B, C and keeps it last', async () => {
  const s = await withSettings(null);
  const [a, b, c] = ['A', 'B', 'C'].map((n) => join(s.folder, `${n}.quillstow`));
  await makeNotebook(s, c!);
  execFileSync('bash', ['-c', `jq -n --arg a '${a}' --arg b '${b}' --arg c '${c}' '{recent_bundle_paths: [$a, $b, $c]}' > '${settingsFile(s)}'`]);
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  expect(jq(settingsFile(s), '.recent_bundle_paths')).toEqual([a, b, c]);
});

bridgeIt('a notebook moved away is forgotten with the exact text', async () => {
  const s = await withSettings(null);
  const [a, b, c] = ['A', 'B', 'C'].map((n) => join(s.folder, `${n}.quillstow`));
  await makeNotebook(s, c!);
  renameSync(c!, c + '.moved');
  execFileSync('bash', ['-c', `jq -n --arg a '${a}' --arg b '${b}' --arg c '${c}' '{recent_bundle_paths: [$a, $b, $c]}' > '${settingsFile(s)}'`]);
  await openPage(s);
  await s.page.waitForSelector('.launch');
  await expect.poll(() => s.page.textContent('.launch-error')).toBe(
    'That notebook no longer exists at its saved location — removed from Recent.',
  );
  expect(jq(settingsFile(s), '.recent_bundle_paths')).toEqual([a, b]);
});

bridgeIt('a notebook whose lock another process holds stays closed, with the native text', async () => {
  const s = await withSettings(null);
  const c = join(s.folder, 'C.quillstow');
  await makeNotebook(s, c);
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', { req: { flush_ok: true, failed_stores: 0, timed_out: false } });
  const holder = spawn('flock', [join(c, '.lock'), 'sleep', '60'], { stdio: 'ignore' });
  try {
    execFileSync('bash', ['-c', `jq -n --arg c '${c}' '{recent_bundle_paths: [$c]}' > '${settingsFile(s)}'`]);
    await openPage(s);
    await s.page.waitForSelector('.launch');
    expect(await s.page.textContent('.launch-error')).toMatch(/^openExistingNotebook: ./);
    expect(await bridgeCall(s, BRIDGE.command + 'is_notebook_open')).toBe(false);
  } finally {
    holder.kill();
  }
});

bridgeIt('a settings file from a newer version gives the launch view in the default appearance', async () => {
  const s = await withSettings({ version: 999, theme: 'light', palette: 'rose', recent_bundle_paths: ['/nowhere'] });
  await openPage(s);
  await s.page.waitForSelector('.launch');
  const look = await s.page.evaluate(() => ['data-palette', 'data-corner', 'data-font-sans'].map((n) => document.documentElement.getAttribute(n)));
  expect(look).toEqual(['verdanel', 'rounded', 'inter']);
});
