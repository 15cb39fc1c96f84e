// What the picture browser tests share: a PNG dropped on the open page and shown, and the picture
// settings as stored.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import type { Page } from 'playwright-core';
import { BRIDGE, bridgeCall, type Session } from './harness';
import { pngFixture, poll, rowOf, rows } from './canvasSupport';

let fixtures = '';

/**
 * Gives the calling test file a scratch folder for its PNG fixtures, removed after its tests (call
 * at the top of the file: the files of one run share this module, each with a folder of its own).
 */
export function usePictureFixtures(): void {
  beforeAll(() => {
    fixtures = mkdtempSync(join(tmpdir(), 'qs-picture-edit-'));
  });
  afterAll(() => rmSync(fixtures, { recursive: true, force: true }));
}

/** A PNG fixture of the given size in this file's scratch folder. */
export const png = (w: number, h: number): string => pngFixture(fixtures, w, h);

/** Drops a w × h PNG at (40, 40) on the empty open page; the new picture's id once it shows. */
export async function dropPicture(
  page: Page,
  s: Session,
  db: string,
  pageId: string,
  w: number,
  h: number,
): Promise<string> {
  const r = (await page.locator('.vx-page-content').boundingBox())!;
  await bridgeCall(s, BRIDGE.drop, { paths: [png(w, h)], x: r.x + 40, y: r.y + 40 });
  await poll(() => rows(db, pageId).length).toBe(1);
  await poll(() =>
    page
      .locator('.vx-picture img')
      .evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length),
  ).toBe(1);
  return rows(db, pageId)[0]!.id;
}

export interface StoredHotspot {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  href: string;
}

/** The picture's settings as the notebook holds them. */
export const stored = (db: string, id: string) =>
  JSON.parse(rowOf(db, id)!.settings) as Record<string, unknown> & { hotspots?: StoredHotspot[] };
