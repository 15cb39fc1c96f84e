// needs: qs_test_bridge
// The workspace at 1280 × 720 in light and dark: the toolbar rows keep their height and their
// buttons their places whatever canvas kind is selected, the page area keeps at least 60 % of the
// window's height with a page and a canvas selected, and a tooltip lies inside the window and goes
// with the view it belongs to; every glyph of the controls is in the font the page ships.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, describe, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, DIST, sessionPerTest, stopBrowser } from './harness';
import { canvas } from './canvasSupport';
import { KINDS, openBusyPage } from './everyKindSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const frame = (page: Page) =>
  page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

/** The rows above the page and where the page's first buttons sit. */
const rowsNow = (page: Page) =>
  page.evaluate(() => {
    const h = (sel: string) => document.querySelector(sel)?.getBoundingClientRect().height ?? -1;
    const buttons = [
      ...document.querySelectorAll<HTMLElement>(
        '[role="toolbar"][aria-label="Page actions"] > button, [role="toolbar"][aria-label="Page actions"] > * > button',
      ),
    ];
    return {
      pageRow: h('[role="toolbar"][aria-label="Page actions"]'),
      kindRow: h('.vx-tools-row'),
      treeActions: h('[role="toolbar"][aria-label="Actions for selected item"]'),
      places: Object.fromEntries(
        buttons.map((b) => [
          b.getAttribute('title') ?? b.getAttribute('data-vx-title') ?? b.textContent ?? '',
          Math.round(b.getBoundingClientRect().left),
        ]),
      ),
    };
  });

describe.each(['light', 'dark'] as const)('%s theme at 1280 × 720', (theme) => {
  bridgeIt(
    'rows keep their height and buttons their places across canvas kinds; the page keeps 60 % of the height',
    async () => {
      const { s, ids } = await openBusyPage(sessions, theme);
      const page = s.page;
      const seen: Awaited<ReturnType<typeof rowsNow>>[] = [];
      for (const kind of KINDS) {
        await canvas(page, ids[kind]!).click({ position: { x: 6, y: 6 } });
        await page.waitForFunction(
          (id) => document.querySelector(`[data-vx-canvas-id="${id}"]`)?.classList.contains('selected'),
          ids[kind]!,
        );
        await frame(page);
        seen.push(await rowsNow(page));
        const share = await page.evaluate(
          () => document.querySelector('.vx-page-viewport')!.getBoundingClientRect().height / window.innerHeight,
        );
        expect(share, `${kind} selected: page area share of the window height`).toBeGreaterThanOrEqual(0.6);
      }
      for (const row of seen) {
        expect(row.pageRow).toBe(seen[0]!.pageRow);
        expect(row.kindRow).toBe(seen[0]!.kindRow);
        expect(row.treeActions).toBe(seen[0]!.treeActions);
      }
      // "Send to back" and "Bring to front" stay where they were, whatever kind is selected.
      const arrange = (r: (typeof seen)[number]) =>
        Object.entries(r.places).filter(([k]) => /in front of|behind the other/.test(k));
      for (const row of seen) expect(arrange(row)).toEqual(arrange(seen[0]!));
    },
  );
});

bridgeIt("a tooltip lies inside the window, replaces the engine's own, and goes when its view goes", async () => {
  const { s } = await openBusyPage(sessions, 'light');
  const page = s.page;
  const tip = page.getByRole('tooltip');
  // The header's last button sits at the window's right edge.
  const button = page.getByRole('button', { name: 'Switch notebooks', exact: true });
  await button.hover();
  await expect.poll(() => tip.textContent()).toBe('Switch notebooks');
  const box = (await tip.boundingBox())!;
  expect(box.x).toBeGreaterThanOrEqual(0);
  expect(box.x + box.width).toBeLessThanOrEqual(1280);
  // The engine has no title to show meanwhile.
  expect(await button.getAttribute('title')).toBeNull();
  // The view changes under the resting pointer (no pointer or key event): the tooltip goes with it.
  await page.evaluate(() =>
    document.querySelector<HTMLButtonElement>('button[aria-label="Switch notebooks"]')!.click(),
  );
  await page.waitForSelector('.launch');
  await expect.poll(() => tip.count()).toBe(0);
  await expect.poll(() => page.locator('.vx-tooltip').count()).toBe(0);
});

/**
 * The characters the page's interface font (Inter, shipped with the page) holds, as fontconfig's
 * fc-query reads them from the built font file: code point ranges.
 */
function interfaceFontChars(): [number, number][] {
  const dir = join(DIST, 'assets');
  const file = readdirSync(dir).find((f) => /^InterVariable.*\.woff2$/.test(f));
  if (!file) throw new Error('the built page ships no Inter font file');
  const charset = execFileSync('fc-query', ['--format=%{charset}\n', join(dir, file)], { encoding: 'utf8' }).split(
    '\n',
  )[0]!;
  return charset
    .trim()
    .split(/\s+/)
    .map((r) => {
      const [a, b] = r.split('-');
      return [parseInt(a!, 16), parseInt(b ?? a!, 16)] as [number, number];
    });
}

/** Characters shown by the controls matching `selector` that the interface font does not hold. */
const uncovered = (page: Page, selector: string, ranges: [number, number][]) =>
  page.evaluate(
    ([sel, held]) => {
      const out = new Set<string>();
      for (const el of document.querySelectorAll<HTMLElement>(sel)) {
        if (el.getClientRects().length === 0) continue;
        for (const ch of el.innerText) {
          const code = ch.codePointAt(0)!;
          if (/\s/.test(ch)) continue;
          if (!held.some(([a, b]) => code >= a && code <= b))
            out.add(`${ch} U+${code.toString(16).toUpperCase()} in ${el.getAttribute('aria-label') ?? el.className}`);
        }
      }
      return [...out];
    },
    [selector, ranges] as const,
  );

bridgeIt("every glyph the workspace's controls show comes with the page", async () => {
  const { s, ids } = await openBusyPage(sessions, 'dark');
  const page = s.page;
  const held = interfaceFontChars();
  const found = new Set<string>();
  const look = async () => {
    for (const f of await uncovered(
      page,
      'button, [role="tab"], [role="menuitem"], .vx-tools-row, .vx-page-toolbar, header, .tree',
      held,
    ))
      found.add(f);
  };
  await look();
  for (const kind of KINDS) {
    await canvas(page, ids[kind]!).click({ position: { x: 6, y: 6 } });
    await page.waitForFunction(
      (id) => document.querySelector(`[data-vx-canvas-id="${id}"]`)?.classList.contains('selected'),
      ids[kind]!,
    );
    await look();
  }
  // The calendar's "Jump to events" draws its icon as the page's own picture.
  await canvas(page, ids.calendar!).click({ position: { x: 6, y: 6 } });
  expect(await page.getByRole('button', { name: 'Jump to events' }).locator('svg').count()).toBe(1);
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  for (const tab of ['General', 'Appearance', 'Backup']) {
    await page.getByRole('tab', { name: tab }).click();
    await look();
  }
  expect([...found]).toEqual([]);
});
