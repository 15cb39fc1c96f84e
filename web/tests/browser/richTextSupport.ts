// What the rich-text browser tests share: a page with one rich-text canvas, the stored document
// read with sqlite3 and jq, the editing element, entering a canvas, and pastes through paste events.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { sqliteJson, type Session } from './harness';
import { call, canvas, isSelected, newSession, openSheet } from './canvasSupport';

export interface Opened {
  s: Session;
  page: Page;
  db: string;
  id: string;
}

/** Where a rich-text canvas is made on its page: at 40,40, 600 by 300, with no settings, unless given. */
export type TextPlace = Partial<{ x: number; y: number; width: number; height: number; settings: string }>;

/** Makes a rich-text canvas on the page, holding `data` when given; its id. */
export async function addText(s: Session, pageId: string, place: TextPlace = {}, data?: string): Promise<string> {
  const { id } = (await call(s, 'create_rich_text_instance', {
    page_id: pageId,
    x: 40,
    y: 40,
    width: 600,
    height: 300,
    z_index: 0,
    settings: '{}',
    ...place,
  })) as { id: string };
  if (data !== undefined) await call(s, 'set_rich_text_instance_doc', { instance_id: id, data });
  return id;
}

/** A notebook whose page holds one rich-text canvas (seeded with `data` when given), open in the page. */
export async function openText(track: (s: Session) => Session, data?: string): Promise<Opened> {
  const s = track(await newSession());
  let id = '';
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = await addText(s, pageId, {}, data);
  });
  return { s, page: s.page, db, id };
}

export const stored = (db: string, id: string): unknown => {
  const rows = sqliteJson(db, `SELECT data FROM rich_text_instances WHERE instance_id = '${id}'`) as { data: string }[];
  return rows[0] ? JSON.parse(execFileSync('jq', ['-c', '.'], { input: rows[0].data, encoding: 'utf8' })) : undefined;
};
export const editor = (page: Page, id: string) => canvas(page, id).locator('.vx-richtext');

/**
 * Selects the canvas with one click and enters its text with a second, both at `at` in the canvas.
 * The text takes presses only once its document has arrived: a press before that is the frame's.
 */
export async function enter(page: Page, id: string, at = { x: 300, y: 150 }): Promise<void> {
  await expect.poll(() => editor(page, id).evaluate((el) => (el as HTMLElement).contentEditable)).toBe('true');
  await canvas(page, id).click({ position: at });
  await expect.poll(() => isSelected(page, id)).toBe(true);
  await canvas(page, id).click({ position: at });
  await expect.poll(() => editor(page, id).evaluate((el) => el === document.activeElement)).toBe(true);
}

/**
 * The drawn words the drawn selection covers whole, joined by spaces. The selection is drawn from the
 * editor's own state, so this tells when a selection made with the keys (which the editor learns of
 * from the browser a moment later) has reached it.
 */
export const drawnSelection = (page: Page, id: string): Promise<string> =>
  canvas(page, id)
    .locator('[data-rt-drawn]')
    .evaluate((root) => {
      const spans = [...root.querySelectorAll('.selection')].map((el) => el.getBoundingClientRect());
      const covered = (r: DOMRect) =>
        spans.some(
          (s) =>
            r.left >= s.left - 1 &&
            r.right <= s.right + 1 &&
            (r.top + r.bottom) / 2 > s.top &&
            (r.top + r.bottom) / 2 < s.bottom,
        );
      return [...root.querySelectorAll('[data-rt-brick]')]
        .filter((b) => covered(b.getBoundingClientRect()))
        .map((b) => b.textContent)
        .join(' ');
    });

export const text = (t: string, marks?: unknown[]) =>
  marks ? { type: 'text', text: t, marks } : { type: 'text', text: t };
export const P = (...content: unknown[]) => ({ type: 'paragraph', attrs: { align: 'left' }, content });
/** A stored document of the given blocks. */
export const doc = (...blocks: unknown[]) => JSON.stringify({ type: 'doc', content: blocks });

/** Pastes through a paste event carrying the given clipboard contents. */
export async function paste(page: Page, id: string, data: Record<string, string>): Promise<void> {
  await editor(page, id).evaluate((el, entries) => {
    const dt = new DataTransfer();
    for (const [type, value] of Object.entries(entries)) dt.setData(type, value);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, data);
}
