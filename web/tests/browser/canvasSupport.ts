// What the page-canvas browser tests share: a notebook with one page opened in the page through
// the tree, canvases made over the bridge, the stored rows read with sqlite3, a PNG fixture, the
// page's polite and assertive announcements, and mouse drags in small steps.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { BRIDGE, bridgeCall, openPage, sqliteJson, start, type Session } from './harness';

export interface Opened {
  s: Session;
  db: string;
  bundle: string;
  pageId: string;
}

export interface Row {
  id: string;
  kind: string;
  x: number;
  y: number;
  width: number;
  height: number;
  z_index: number;
  z_minor: number;
  settings: string;
  group_id: string | null;
}

export const call = (s: Session, name: string, req?: unknown): Promise<unknown> =>
  bridgeCall(s, BRIDGE.command + name, req === undefined ? {} : { req });

/**
 * A notebook "Atlas" with the pages `names` (and whatever `seed` makes on them, given each page's
 * id by name), open in the page with no page chosen yet.
 */
export async function openPages(
  s: Session,
  bundle: string,
  names: string[],
  seed?: (pages: Record<string, string>) => Promise<void>,
): Promise<{ db: string; pages: Record<string, string> }> {
  const opened = (await call(s, 'open_or_create_notebook', { path: bundle })) as { root_nodes: { id: string }[] };
  const root = opened.root_nodes[0]!.id;
  await call(s, 'rename_node', { node_id: root, new_name: 'Atlas' });
  const pages: Record<string, string> = {};
  for (const name of names)
    pages[name] = (
      (await call(s, 'insert_node', { kind: 'page', parent_id: root, name, position: { type: 'append' } })) as {
        id: string;
      }
    ).id;
  if (seed) await seed(pages);
  await call(s, 'record_shutdown', { flush_ok: true, failed_stores: 0, timed_out: false });
  const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  await call(s, 'set_app_settings', { settings: { ...app, recent_bundle_paths: [bundle] } });
  await openPage(s);
  await s.page.waitForSelector('main.workspace');
  await recordAnnouncements(s.page);
  return { db: join(bundle, 'notebook.db'), pages };
}

/** A notebook "Atlas" with the page "Sheet" (and whatever `seed` makes on it), open in the page. */
export async function openSheet(s: Session, bundle: string, seed?: (pageId: string) => Promise<void>): Promise<Opened> {
  const { db, pages } = await openPages(s, bundle, ['Sheet'], seed && ((ids) => seed(ids.Sheet!)));
  await showSheet(s.page);
  return { s, db, bundle, pageId: pages.Sheet! };
}

/** "Atlas" open on its page "Sheet", with an editable table of 480 × 360 at (40, 40) made on it. */
export async function openSheetWithTable(s: Session): Promise<Opened & { id: string }> {
  let id = '';
  const opened = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = (
      (await call(s, 'create_editable_table', {
        page_id: pageId,
        x: 40,
        y: 40,
        width: 480,
        height: 360,
        z_index: 1,
        settings: '{}',
      })) as { id: string }
    ).id;
  });
  return { ...opened, id };
}

/**
 * Waits, after a reload, until the page has shown again the place the window remembered (the
 * selected page): a caret clicked while that restore is expanding the tree would fold it again.
 */
export async function placeRestored(page: Page): Promise<void> {
  await page.waitForSelector('main.workspace');
  const place = await page.evaluate(() => sessionStorage.getItem('quillstow.place'));
  if (place === null) return;
  const { page: id } = JSON.parse(place) as { page: string };
  await page.locator(`.tree-row[data-node-id="${id}"][aria-selected="true"]`).waitFor();
}

/** Expands the notebook in the tree and selects the page. */
export async function showSheet(page: Page): Promise<void> {
  await placeRestored(page);
  const row = (name: string) =>
    page.locator('.tree-row', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
  if ((await row('Sheet').count()) === 0) await row('Atlas').locator('.caret').click();
  await row('Sheet').click();
  await page.waitForSelector('.vx-page-content');
  await recordAnnouncements(page);
}

export async function newSession(): Promise<Session> {
  return start({ server: 'bridge' });
}

export function rows(db: string, pageId: string): Row[] {
  return sqliteJson(
    db,
    `SELECT id, kind, x, y, width, height, z_index, z_minor, settings, group_id FROM canvas_instances WHERE page_id = '${pageId}' ORDER BY created_at, rowid`,
  ) as Row[];
}
export function rowOf(db: string, id: string): Row | undefined {
  return (
    sqliteJson(
      db,
      `SELECT id, kind, x, y, width, height, z_index, z_minor, settings, group_id FROM canvas_instances WHERE id = '${id}'`,
    ) as Row[]
  )[0];
}

export const canvas = (page: Page, id: string): Locator => page.locator(`[data-vx-canvas-id="${id}"]`);
export const isSelected = (page: Page, id: string): Promise<boolean> =>
  canvas(page, id).evaluate((el) => el.classList.contains('selected'));

/** Starts recording every text the two live regions take, as "polite: …" and "assertive: …". */
export async function recordAnnouncements(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __said?: string[] };
    if (w.__said) return;
    const said: string[] = (w.__said = []);
    for (const region of document.querySelectorAll<HTMLElement>('[aria-live]')) {
      const kind = region.getAttribute('aria-live');
      new MutationObserver(() => {
        const text = region.textContent ?? '';
        if (text !== '') said.push(`${kind}: ${text}`);
      }).observe(region, { childList: true, characterData: true, subtree: true });
    }
  });
}
/** Every announcement since recording began. */
export const said = (page: Page): Promise<string[]> =>
  page.evaluate(() => (window as unknown as { __said?: string[] }).__said ?? []);

/** The page content's corner and width in client pixels, and its zoom: client pixels per stored page pixel. */
export const contentBox = (page: Page): Promise<{ x: number; y: number; width: number; zoom: number }> =>
  page.locator('.vx-page-content').evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, zoom: parseFloat(getComputedStyle(el).zoom) || 1 };
  });

/** The page content's zoom. */
export const pageZoom = async (page: Page): Promise<number> => (await contentBox(page)).zoom;

/** Presses at (x, y), moves by (dx, dy) in steps, and releases. */
export async function drag(page: Page, x: number, y: number, dx: number, dy: number, steps = 8): Promise<void> {
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(x + (dx * i) / steps, y + (dy * i) / steps);
  await page.mouse.up();
}

export async function box(locator: Locator): Promise<{ x: number; y: number; width: number; height: number }> {
  const b = await locator.boundingBox();
  if (!b) throw new Error('the canvas is not shown');
  return b;
}

/** `expect.poll` with the browser files' room for a loaded machine (their configuration). */
export function poll<T>(read: () => T | Promise<T>) {
  return expect.poll(read);
}

/** Waits until every command the page sent has its answer and no new one came for a moment. */
export async function settled(s: Session): Promise<void> {
  let seen = -1;
  await expect
    .poll(
      () => {
        const quiet = s.commands.length === seen;
        seen = s.commands.length;
        return quiet && s.commands.every((c) => c.endedAt !== undefined);
      },
      { interval: 300, timeout: 20_000 },
    )
    .toBe(true);
}

function crc32(bytes: Buffer): number {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/** Writes a grey PNG of the given size and answers its path. */
export function pngFixture(folder: string, width: number, height: number): string {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 0;
  const raw = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) raw[y * (width + 1)] = 0;
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  const path = join(folder, `grey-${width}x${height}.png`);
  writeFileSync(path, png);
  return path;
}
