// needs: qs_test_bridge
// Opening search hits in Chromium over the notebook "Trips": with the pointer and with Enter, a
// table cell's page, a picture brought into view and selected, a page scrolled to its top, a group
// with no page, a page and a canvas deleted behind the list's back; the panel stays open.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, sessionPerTest, type Session } from './harness';
import { call, canvas, isSelected, poll, said, settled } from './canvasSupport';
import {
  answered,
  lastParsedText,
  lastQueryReply,
  resultRows,
  resultsList,
  searchBox,
  searchButton,
  tripsSession,
} from './searchSupport';

const sessions = sessionPerTest();

const selectedInTree = (page: Page) => page.locator('.tree-row.selected .name').allTextContents();
const viewportTop = (page: Page) => page.locator('.vx-page-viewport').evaluate((el) => el.scrollTop);

async function searchFor(s: Session, text: string): Promise<void> {
  await searchBox(s.page).fill(text);
  await searchBox(s.page).press('Enter');
  await poll(() => lastParsedText(s)).toBe(text);
  await answered(s);
  await settled(s);
  await poll(() => resultRows(s.page).count()).toBe(lastQueryReply(s)?.hits.length ?? 0);
}

/** The shown row of the first hit that passes the test. */
async function rowOf(
  s: Session,
  test: (hit: NonNullable<ReturnType<typeof lastQueryReply>>['hits'][number]) => boolean,
) {
  const index = lastQueryReply(s)!.hits.findIndex(test);
  expect(index).toBeGreaterThanOrEqual(0);
  return resultRows(s.page).nth(index);
}

bridgeIt('opening hits: cells, canvases, pages, groups, and what went away', { timeout: 240_000 }, async () => {
  const { s, trips } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  await searchButton(page).click();

  // A table cell's hit opens its page.
  await searchFor(s, 'passport');
  await (await rowOf(s, (h) => h.cell !== null)).click();
  await poll(() => selectedInTree(page)).toEqual(['Packing list']);
  await poll(() => page.locator(`[data-vx-canvas-id="${trips.packingTable}"]`).count()).toBe(1);

  // The picture's hit: its page, the canvas selected and in view.
  await searchFor(s, 'colosseum');
  await (await rowOf(s, (h) => h.item_id === trips.picture)).click();
  await poll(() => selectedInTree(page)).toEqual(['Rome itinerary']);
  await poll(() => isSelected(page, trips.picture)).toBe(true);
  await poll(() => viewportTop(page)).toBeGreaterThan(500);
  await poll(async () => {
    const view = (await page.locator('.vx-page-viewport').boundingBox())!;
    const shown = (await canvas(page, trips.picture).boundingBox())!;
    return shown.y >= view.y && shown.y < view.y + view.height;
  }).toBe(true);
  expect(await searchBox(page).count()).toBe(1);

  // A page's hit, opened with Enter: the page from its top.
  await searchFor(s, 'itinerary');
  expect(lastQueryReply(s)!.hits.map((h) => [h.item_kind, h.item_id])).toEqual([['node', trips.rome]]);
  await resultsList(page).focus();
  await page.keyboard.press('Enter');
  await poll(() => viewportTop(page)).toBe(0);
  expect(await selectedInTree(page)).toEqual(['Rome itinerary']);

  // A group has no page.
  await searchFor(s, 'work');
  await (await rowOf(s, (h) => h.item_id === trips.work)).click();
  await poll(() => said(page)).toContain('polite: This result has no page to open.');
  expect(await selectedInTree(page)).toEqual(['Rome itinerary']);

  // The canvas went away after the search: the page opens at its top, and says so.
  await searchFor(s, 'passport');
  await (await rowOf(s, (h) => h.cell !== null)).click();
  await poll(() => selectedInTree(page)).toEqual(['Packing list']);
  await searchFor(s, 'colosseum');
  await call(s, 'delete_instance', { id: trips.picture });
  await (await rowOf(s, (h) => h.item_id === trips.picture)).click();
  await poll(() => said(page)).toContain('polite: Opened the page; that item is no longer available.');
  expect(await selectedInTree(page)).toEqual(['Rome itinerary']);
  await poll(() => viewportTop(page)).toBe(0);

  // The page went away after the search.
  await searchFor(s, 'hotel');
  await call(s, 'delete_node', { node_id: trips.budget });
  await (await rowOf(s, (h) => h.page_id === trips.budget)).click();
  await poll(() => said(page)).toContain('polite: That result is no longer available.');
  expect(await selectedInTree(page)).toEqual(['Rome itinerary']);
  expect(await searchBox(page).count()).toBe(1);
  expect(await resultsList(page).count()).toBe(1);
});
