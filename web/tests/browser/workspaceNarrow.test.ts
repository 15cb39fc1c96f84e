// needs: qs_test_bridge
// The notebook pane beside the page as the window narrows: at every width the page keeps at least
// half of the window; the pane's divider resizes it by pointer and by keys, the width chosen is kept
// in the application settings file (read with jq) and comes back after a reload; the pane folds by
// keys alone; axe judges the new controls.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, jq, sessionPerTest, settingsFile, start, unexpectedProblems } from './harness';
import { box, call, openSheetWithTable, placeRestored } from './canvasSupport';
import { audit, findingLines } from './axeSupport';

const sessions = sessionPerTest();

const divider = (page: Page) => page.getByRole('separator', { name: 'Notebook pane width' });
const paneButton = (page: Page) => page.getByRole('button', { name: 'Notebook pane' });
const widthOf = async (page: Page, selector: string) => (await box(page.locator(selector))).width;
const storedWidth = (file: string) => () => jq(file, '.payload.notebook_pane_width_px');

bridgeIt('at 1280, 900, 700 and 500 px the page keeps at least half of the window beside the pane', async () => {
  const s = sessions.track(await start({ server: 'bridge' }));
  await openSheetWithTable(s);
  const page = s.page;
  for (const width of [1280, 900, 700, 500]) {
    await page.setViewportSize({ width, height: 800 });
    await expect.poll(() => page.evaluate(() => window.innerWidth)).toBe(width);
    const pane = await widthOf(page, '.side-pane');
    const shown = await widthOf(page, '.page-view');
    expect({ width, pageHalf: shown >= width / 2, paneShown: pane >= 150 }).toEqual({
      width,
      pageHalf: true,
      paneShown: true,
    });
    // Nothing is pushed out sideways: the window does not scroll.
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
  }
  expect(unexpectedProblems(s)).toEqual([]);
});

bridgeIt('the divider resizes the pane by pointer and by keys; the width is stored and comes back', async () => {
  const s = sessions.track(await start({ server: 'bridge' }));
  await openSheetWithTable(s);
  const page = s.page;
  await page.setViewportSize({ width: 1280, height: 800 });
  const file = settingsFile(s);
  const before = await widthOf(page, '#notebook-pane');

  const handle = await box(divider(page));
  const [x, y] = [handle.x + handle.width / 2, handle.y + handle.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i++) await page.mouse.move(x + 20 * i, y);
  await page.mouse.up();
  const dragged = await widthOf(page, '#notebook-pane');
  expect(Math.round(dragged - before)).toBe(120);
  await expect.poll(storedWidth(file)).toBe(Math.round(dragged));

  // Keys: two steps narrower, one big step wider, then Home to the narrowest.
  const keyCases: { key: string; change: (w: number) => number }[] = [
    { key: 'ArrowLeft', change: (w) => w - 16 },
    { key: 'ArrowLeft', change: (w) => w - 16 },
    { key: 'Shift+ArrowRight', change: (w) => w + 64 },
    { key: 'Home', change: () => 160 },
  ];
  await divider(page).focus();
  let expected = Math.round(dragged);
  for (const { key, change } of keyCases) {
    expected = change(expected);
    await page.keyboard.press(key);
    await expect.poll(() => widthOf(page, '#notebook-pane').then(Math.round)).toBe(expected);
    expect(await divider(page).getAttribute('aria-valuenow')).toBe(String(expected));
  }
  await expect.poll(storedWidth(file)).toBe(expected);
  expect(((await call(s, 'get_app_settings')) as Record<string, unknown>).notebook_pane_width_px).toBe(expected);

  await page.reload();
  await placeRestored(page);
  await expect.poll(() => widthOf(page, '#notebook-pane').then(Math.round)).toBe(expected);
  expect(unexpectedProblems(s)).toEqual([]);
});

bridgeIt('keys alone fold and unfold the pane; the new controls pass axe in both themes', async () => {
  const s = sessions.track(await start({ server: 'bridge' }));
  await openSheetWithTable(s);
  const page = s.page;
  await page.setViewportSize({ width: 700, height: 600 });
  const button = paneButton(page);
  expect(await button.getAttribute('aria-expanded')).toBe('true');

  // The rail's button, pressed with Enter and with Space; the divider's own Enter.
  const folds: { focus: () => Promise<void>; key: string }[] = [
    { focus: () => button.focus(), key: 'Enter' },
    { focus: () => button.focus(), key: 'Space' },
    { focus: () => divider(page).focus(), key: 'Enter' },
    { focus: () => divider(page).focus(), key: 'Enter' },
  ];
  let open = true;
  for (const { focus, key } of folds) {
    await focus();
    await page.keyboard.press(key);
    open = !open;
    await expect.poll(() => button.getAttribute('aria-expanded')).toBe(String(open));
    expect(await widthOf(page, '#notebook-pane')).toBe(open ? 342 : 0);
    // A folded pane's rows are out of reach of the keyboard and of assistive technology.
    expect(await page.getByRole('tree', { name: 'Notebook hierarchy' }).isVisible()).toBe(open);
  }

  for (const theme of ['light', 'dark']) {
    const app = (await call(s, 'get_app_settings')) as Record<string, unknown>;
    await call(s, 'set_app_settings', { settings: { ...app, theme } });
    await page.reload();
    await placeRestored(page);
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme ?? '')).toContain(theme);
    await divider(page).focus();
    expect(findingLines(await audit(page, `header ${theme}`, '.notebook-header'))).toEqual([]);
    expect(findingLines(await audit(page, `divider ${theme}`, '.pane-divider'))).toEqual([]);
  }
  expect(unexpectedProblems(s)).toEqual([]);
});
