// needs: qs_test_bridge
// The settings dialog and the notebook health panel against the test bridge: what the controls
// store (judged with jq on the settings files), the command log of the scale slider and of quick
// clicks, and a check and repair of a bundle damaged with sqlite3 beforehand.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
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

async function openNotebookWith(
  settings: Record<string, unknown>,
  prepare?: (bundle: string) => void,
): Promise<{ s: Session; bundle: string }> {
  const s = sessions.track(await start({ server: 'bridge' }));
  const bundle = join(s.folder, 'Work.quillstow');
  await bridgeCall(s, BRIDGE.command + 'open_or_create_notebook', { req: { path: bundle } });
  await bridgeCall(s, BRIDGE.command + 'record_shutdown', {
    req: { flush_ok: true, failed_stores: 0, timed_out: false },
  });
  prepare?.(bundle);
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await bridgeCall(s, BRIDGE.command + 'set_app_settings', {
    req: { settings: { ...app, ...settings, recent_bundle_paths: [bundle] } },
  });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  return { s, bundle };
}

bridgeIt(
  'the scale slider stores once when Escape closes the dialog; presets, padding and notebook settings reach the files',
  async () => {
    const { s, bundle } = await openNotebookWith({ theme: 'system', palette: 'blue', ui_scale: 100 });
    const page = s.page;
    await expect.poll(() => count(s, 'set_app_settings')).toBe(1);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.locator('.scale input[type="range"]').focus();
    // The presses come within the 250 ms rest on the page's clock, however slowly they arrive.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Escape');
    await expect.poll(() => jq(settingsFile(s), '.payload.ui_scale')).toBe(115);
    await page.clock.runFor(1000);
    await page.clock.resume();
    expect(count(s, 'set_app_settings')).toBe(2);

    await page.getByRole('button', { name: 'Settings' }).click();
    const scheme = page.getByRole('group', { name: 'Scheme' });
    await scheme.getByRole('button', { name: 'Light' }).click();
    await expect.poll(() => jq(settingsFile(s), '[.payload.theme, .payload.palette]')).toEqual(['light', 'blue']);
    expect(await scheme.getByRole('button', { name: 'Light' }).getAttribute('aria-pressed')).toBe('true');
    const padding = page.locator('.padding input');
    for (const [entered, stored] of [
      ['12.6', 13],
      ['-5', 0],
    ] as const) {
      await expect.poll(() => padding.isDisabled()).toBe(false);
      await padding.fill(entered);
      await padding.press('Tab');
      await expect.poll(() => jq(settingsFile(s), '.payload.canvas_padding_px')).toBe(stored);
    }
    await page.getByLabel('Hide canvas frames in this notebook').click();
    await expect.poll(() => jq(join(bundle, '.settings', 'settings.json'), '.payload.hide_canvas_frames')).toBe(true);

    // Two check boxes clicked quickly: the second waits for nothing and is not saved.
    await expect.poll(() => padding.isDisabled()).toBe(false);
    s.holdNext('set_app_settings');
    await page.getByLabel('Show true stored values').click();
    await page.getByLabel('Show on-canvas controls').click({ force: true });
    // An absence has no event to wait for: this waits out the time the page would take to act.
    await page.waitForTimeout(300);
    s.release('set_app_settings');
    await expect.poll(() => jq(settingsFile(s), '.payload.show_true_stored_values')).toBe(true);
    expect(jq(settingsFile(s), '.payload.show_oncanvas_controls')).not.toBe(true);
    expect(unexpectedProblems(s)).toEqual([]);
    await settled(s);
  },
);

/** A blob file under the bundle's content store, named by the SHA-256 of its bytes; answers the hash. */
function blobFile(bundle: string, bytes: string): string {
  const hash = createHash('sha256').update(bytes).digest('hex');
  const folder = join(bundle, 'blobs', 'sha256', hash.slice(0, 2), hash.slice(2, 4));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${hash}.bin`), bytes);
  return hash;
}

bridgeIt('health: a stray file and a wrong reference count are listed, repaired, and gone afterwards', async () => {
  let stray = '';
  let counted = '';
  const { s, bundle } = await openNotebookWith({ check_notebook_on_open: false }, (b) => {
    counted = blobFile(b, 'kept content');
    stray = blobFile(b, 'stray content');
    execFileSync('sqlite3', [
      join(b, 'notebook.db'),
      `INSERT INTO blobs (hash, size_bytes, refcount, created_at, updated_at) VALUES ('${counted}', 12, 2, 1, 1)`,
    ]);
  });
  const page = s.page;
  expect(count(s, 'check_notebook_health')).toBe(0);
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Backup' }).click();
  await page.getByRole('button', { name: 'Check database' }).click();
  const repairable = page.getByRole('region', { name: 'Can be repaired' });
  await repairable.waitFor();
  expect(await repairable.locator('li').count()).toBe(2);
  expect(await page.getByLabel('Correct content reference counts').isChecked()).toBe(true);
  expect(await page.getByLabel('Remove content files nothing refers to').isChecked()).toBe(true);
  await page.getByRole('button', { name: 'Repair selected' }).click();
  await expect.poll(() => page.locator('.outcome').innerText(), { timeout: 20_000 }).toContain('✓ Repair finished.');
  const outcome = await page.locator('.outcome p').allTextContents();
  expect(outcome).toEqual(['✓ Repair finished.', '1 reference count(s) corrected', '1 unused content file(s) removed']);
  expect(existsSync(join(bundle, 'blobs', 'sha256', stray.slice(0, 2), stray.slice(2, 4), `${stray}.bin`))).toBe(false);
  expect(sqliteJson(join(bundle, 'notebook.db'), `SELECT refcount FROM blobs WHERE hash = '${counted}'`)).toEqual([
    { refcount: 0 },
  ]);
  await settled(s);
});
