// What the backup browser tests share: a notebook made through the bridge's own commands and opened
// in the page, the settings dialog's Backup tab, the native folder chooser answered, and the panels'
// outcomes read the way a person reads them (the status line, the failure's step).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { BRIDGE, bridgeCall, openPage, start, type Session, type StartOptions } from './harness';

export const call = (s: Session, name: string, args: Record<string, unknown> = {}) => bridgeCall(s, BRIDGE.command + name, args);

/** A notebook "Trip" with the page "Packing", opened in the page; answers the bundle and the page's id. */
export async function openTrip(options: Partial<StartOptions> = {}): Promise<{ s: Session; bundle: string; packing: string }> {
  const s = await start({ server: 'bridge', ...options });
  const bundle = join(s.folder, 'Trip.quillstow');
  const opened = (await call(s, 'open_or_create_notebook', { req: { path: bundle } })) as { root_nodes: { id: string }[] };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { req: { node_id: root, new_name: 'Trip' } });
  const packing = ((await call(s, 'insert_node', { req: { kind: 'page', parent_id: root, name: 'Packing', position: { type: 'append' } } })) as { id: string }).id;
  await call(s, 'record_shutdown', { req: { flush_ok: true, failed_stores: 0, timed_out: false } });
  const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { req: { settings: { ...app, recent_bundle_paths: [bundle] } } });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  return { s, bundle, packing };
}

/** A new folder under the session's folder. */
export function folder(s: Session, ...parts: string[]): string {
  const path = join(s.folder, ...parts);
  mkdirSync(path, { recursive: true });
  return path;
}

/** Answers the next native dialog with the path, then presses the button that opens it. */
export async function chooseWith(s: Session, button: ReturnType<Page['getByRole']>, path: string): Promise<void> {
  await bridgeCall(s, BRIDGE.dialog, { answer: path });
  await button.click();
}

export async function openBackupTab(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('tab', { name: 'Backup' }).click();
  await page.locator('.backup-panel').waitFor();
}

export const backupPanel = (page: Page) => page.locator('.backup-panel');
export const restorePanel = (page: Page) => page.locator('section.restore');

/** Presses "Back up now" and waits until the run has ended (the button is itself again). */
export async function backUp(page: Page): Promise<void> {
  const button = backupPanel(page).getByRole('button', { name: /^(Back up now|Backing up…)$/ });
  await button.click();
  await expect.poll(() => button.textContent()).toBe('Back up now');
  await expect.poll(() => button.isDisabled()).toBe(false);
}

/** The step of the failure the panel shows, or null. */
export const shownStep = (scope: ReturnType<Page['locator']>) => scope.locator('.backup-failure').first().getAttribute('data-step', { timeout: 100 }).catch(() => null);

export const statusText = (scope: ReturnType<Page['locator']>) => scope.locator('p.status').textContent({ timeout: 100 }).catch(() => '');
