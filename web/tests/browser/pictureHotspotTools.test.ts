// needs: qs_test_bridge
// A picture's tools row and hotspot overlay over the loopback bridge: the row greys out while the
// focus is elsewhere and a button press keeps the focus on the picture; hotspot edges are dashed
// 4 and 3 px until hovered; and a hotspot added and another removed before the first write
// answers both reach the notebook.
import { expect, it } from 'vitest';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { sessionPerTest } from './harness';
import { box, canvas, drag, newSession, openSheet, poll, said, settled } from './canvasSupport';
import { dropPicture, stored, usePictureFixtures } from './pictureSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();
usePictureFixtures();

const activeCanvas = (page: Page) =>
  page.evaluate(() => document.activeElement?.getAttribute('data-vx-canvas-id') ?? null);
const hrefs = (db: string, id: string) => (stored(db, id).hotspots ?? []).map((h) => h.href);

bridgeIt(
  'the tools row greys out while the focus is elsewhere; hotspot edges; an add and a removal at once both stored',
  async () => {
    const s = sessions.track(await newSession());
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    const page = s.page;
    const id = await dropPicture(page, s, db, pageId, 200, 100);
    await canvas(page, id).click();
    const fit = page.getByRole('button', { name: 'Picture: Fit' });
    await poll(() => fit.isEnabled()).toBe(true);

    // The focus moves to the page toolbar: the picture stays selected and its row stays, greyed.
    await page.getByRole('button', { name: 'Delete Canvas' }).focus();
    await poll(() => fit.isDisabled()).toBe(true);
    expect(await page.locator('[data-vx-picture-tools]').count()).toBe(1);
    await canvas(page, id).focus();
    await poll(() => fit.isEnabled()).toBe(true);
    // A pressed button acts and leaves the focus on the picture.
    await page.getByRole('button', { name: 'Picture: Fill' }).click();
    await poll(() => stored(db, id).renderMode).toBe('fill');
    expect(await activeCanvas(page)).toBe(id);
    await page.getByRole('button', { name: 'Picture: Fit' }).click();
    await poll(() => stored(db, id).renderMode).toBe('fit');

    // Two hotspots: A at the top left, B at the top right.
    const area = (await box(page.locator('.vx-picture')))!;
    const at = (fx: number, fy: number) => [area.x + area.width * fx, area.y + area.height * fy] as const;
    const field = page.getByRole('textbox', { name: 'URL' });
    const addHotspot = async (fx: number, fy: number, href: string, count: number) => {
      const [x, y] = at(fx, fy);
      await drag(page, x, y, area.width * 0.25, area.height * 0.3);
      await field.fill(href);
      await field.press('Enter');
      if (count > 0) await poll(() => hrefs(db, id).length).toBe(count);
    };
    await page.getByRole('button', { name: 'Add hotspot' }).click();
    await addHotspot(0.05, 0.1, 'https://a.example/', 1);
    await addHotspot(0.55, 0.1, 'https://b.example/', 2);
    await page.getByRole('button', { name: 'Add hotspot' }).click();
    await settled(s);

    // Edges: a 4 px / 3 px dash pattern, solid once hovered; no dashed CSS border under it.
    const edge = (i: number) => page.locator('.vx-hotspot-edge rect').nth(i);
    const dash = (i: number) => edge(i).evaluate((el) => getComputedStyle(el).strokeDasharray);
    expect([await dash(0), await dash(1)]).toEqual(['4px, 3px', '4px, 3px']);
    expect(
      await page
        .locator('.vx-hotspot')
        .first()
        .evaluate((el) => getComputedStyle(el).borderTopStyle),
    ).toBe('none');
    const [bx, by] = at(0.7, 0.25);
    await page.mouse.move(bx, by);
    await poll(() => dash(1)).toBe('none');
    expect(await dash(0)).toBe('4px, 3px');
    await page.mouse.move(area.x + area.width * 0.45, area.y + area.height * 0.9);
    await poll(() => dash(1)).toBe('4px, 3px');

    // C added at the bottom left with its write held, then A removed before that write answers.
    let release = () => {};
    const released = new Promise<void>((r) => (release = r));
    let held = 0;
    await page.route('**/__qs/invoke/update_instance', async (route) => {
      if (++held === 1) await released;
      await route.fallback();
    });
    await page.getByRole('button', { name: 'Add hotspot' }).click();
    await addHotspot(0.05, 0.6, 'https://c.example/', 0);
    await poll(() => held).toBe(1);
    await page.getByRole('button', { name: 'Add hotspot' }).click();
    await canvas(page, id).focus();
    await page.keyboard.press('l');
    await poll(() => said(page)).toContain(
      'polite: Hotspot mode: arrow keys move between hotspots; Enter opens; E edits; Delete removes; Escape exits.',
    );
    await page.keyboard.press('Delete');
    release();
    await poll(() => hrefs(db, id)).toEqual(['https://b.example/', 'https://c.example/']);
    await settled(s);
    expect(held).toBe(2);
    await page.unroute('**/__qs/invoke/update_instance');
  },
);
