// What the backup browser tests share: a notebook made through the bridge's own commands and opened
// in the page, the settings dialog's Backup tab, the native folder chooser answered, and the panels'
// outcomes read the way a person reads them (the status line, the failure's step).
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, openPage, start, type Session, type StartOptions } from './harness';

export const call = (s: Session, name: string, args: Record<string, unknown> = {}) =>
  bridgeCall(s, BRIDGE.command + name, args);

/** A notebook "Trip" with the page "Packing", opened in the page; answers the bundle and the page's id. */
export async function openTrip(
  options: Partial<StartOptions> = {},
): Promise<{ s: Session; bundle: string; packing: string }> {
  const s = await start({ server: 'bridge', ...options });
  const bundle = join(s.folder, 'Trip.quillstow');
  const opened = (await call(s, 'open_or_create_notebook', { req: { path: bundle } })) as {
    root_nodes: { id: string }[];
  };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { req: { node_id: root, new_name: 'Trip' } });
  const packing = (
    (await call(s, 'insert_node', {
      req: { kind: 'page', parent_id: root, name: 'Packing', position: { type: 'append' } },
    })) as { id: string }
  ).id;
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

/** The notebook "Trip" open with its Backup tab showing and a new folder `name` chosen as the destination. */
export async function tripBackingUpTo(
  name: string,
): Promise<{ s: Session; bundle: string; packing: string; panel: ReturnType<typeof backupPanel>; path: string }> {
  const trip = await openTrip();
  await openBackupTab(trip.s.page);
  const panel = backupPanel(trip.s.page);
  const path = folder(trip.s, name);
  await chooseWith(trip.s, panel.getByRole('button', { name: 'Choose backup folder…' }), path);
  return { ...trip, panel, path };
}
export const restorePanel = (page: Page) => page.locator('section.restore');

/** From the open settings dialog to the launch screen's restore panel, listing the backups at `path`. */
export async function restoreFrom(s: Session, path: string): Promise<ReturnType<typeof restorePanel>> {
  await s.page.getByRole('button', { name: 'Close settings' }).click();
  await s.page.getByRole('button', { name: 'Switch notebooks' }).click();
  const restore = restorePanel(s.page);
  await chooseWith(s, restore.getByRole('button', { name: 'Choose backup folder…' }), path);
  return restore;
}

/** Presses "Back up now" and waits until the run has ended (the button is itself again). */
export async function backUp(page: Page): Promise<void> {
  const button = backupPanel(page).getByRole('button', { name: /^(Back up now|Backing up…)$/ });
  await button.click();
  await expect.poll(() => button.textContent()).toBe('Back up now');
  await expect.poll(() => button.isDisabled()).toBe(false);
}

/**
 * What the first element `selector` finds under `scope` answers to `read`, or `none` when there is
 * no such element. Asked without a wait of its own: a poll repeats it, and a short timeout would
 * answer `none` on a busy machine while the element stands there.
 */
async function readFirst<T, D>(
  scope: ReturnType<Page['locator']>,
  selector: string,
  read: (found: ReturnType<Page['locator']>) => Promise<T>,
  none: D,
): Promise<T | D> {
  const found = scope.locator(selector).first();
  if ((await found.count()) === 0) return none;
  return read(found).catch(() => none);
}

/** The step of the failure the panel shows, or null. */
export const shownStep = (scope: ReturnType<Page['locator']>) =>
  readFirst(scope, '.backup-failure', (f) => f.getAttribute('data-step'), null);

export const statusText = (scope: ReturnType<Page['locator']>) =>
  readFirst(scope, 'p.status', (f) => f.textContent(), '');

/** The first line a child prints, or a failure when it ends first. */
export function firstLine(child: ChildProcess): Promise<string> {
  return new Promise<string>((ok, fail) => {
    createInterface({ input: child.stdout! }).once('line', ok);
    child.once('exit', (code) => fail(new Error(`the child exited with ${code} before its first line`)));
  });
}

/**
 * A private session bus with an unlocked keyring for the file's bridges (as the desktop gives it):
 * started before the file's tests, named in DBUS_SESSION_BUS_ADDRESS, which the bridges inherit.
 */
export function useKeyring(): void {
  let bus: ChildProcess | undefined;
  let scratch = '';
  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'qs-keyring-'));
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: join(scratch, 'home'),
      XDG_RUNTIME_DIR: join(scratch, 'run'),
      XDG_DATA_HOME: join(scratch, 'home', '.local', 'share'),
    };
    mkdirSync(env.HOME!, { recursive: true });
    mkdirSync(env.XDG_RUNTIME_DIR!, { recursive: true, mode: 0o700 });
    delete env.DISPLAY;
    bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      env,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    const address = await firstLine(bus);
    const keyring = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], {
      env: { ...env, DBUS_SESSION_BUS_ADDRESS: address },
      input: 'quillstow-test',
      encoding: 'utf8',
    });
    if (keyring.status !== 0) throw new Error(`gnome-keyring-daemon: ${keyring.stderr}`);
    process.env.DBUS_SESSION_BUS_ADDRESS = address;
  });
  afterAll(() => {
    // The keyring daemon leaves with its bus.
    bus?.kill('SIGTERM');
    delete process.env.DBUS_SESSION_BUS_ADDRESS;
    rmSync(scratch, { recursive: true, force: true });
  });
}
