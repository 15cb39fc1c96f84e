// needs: qs_test_bridge
// The theme and appearance in Chromium, from settings files the test writes into a fresh
// application data folder, read at start through the test bridge.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { describe, expect } from 'vitest';
import {
  BRIDGE,
  bridgeCall,
  bridgeIt as it,
  openPage,
  sessionPerTest,
  settingsFile,
  settingsFileText,
  start,
  type Session,
} from './harness';

const sessions = sessionPerTest();

/**
 * A page started on a settings file that holds the native side's defaults with the given fields
 * (a field given as undefined is left out), or a file that is not JSON when `fields` is null.
 */
async function pageWith(fields: Record<string, unknown> | null): Promise<Session> {
  const session = sessions.track(await start({ server: 'bridge', colorScheme: 'light' }));
  const defaults = (await bridgeCall(session, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
  mkdirSync(dirname(settingsFile(session)), { recursive: true });
  writeFileSync(
    settingsFile(session),
    fields === null ? '{"schema_version": 1, "payload": ' : settingsFileText({ ...defaults, ...fields }),
  );
  await openPage(session);
  return session;
}

const rootAttr = (s: Session, name: string) => s.page.evaluate((n) => document.documentElement.getAttribute(n), name);
const rootVar = (s: Session, name: string) =>
  s.page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

describe('theme', () => {
  it('"system" follows the desktop without a reload', async () => {
    const s = await pageWith({ theme: 'system' });
    expect(await rootAttr(s, 'data-theme')).toBe('light');
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => rootAttr(s, 'data-theme')).toBe('dark');
    await s.page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => rootAttr(s, 'data-theme')).toBe('light');
    // The window follows the choice, not the resolved scheme, for GTK's own lists.
    expect(await rootAttr(s, 'data-theme-choice')).toBe('system');
    expect(s.problems).toEqual([]);
  });

  it.each(['light', 'dark'])('"%s" ignores the desktop', async (theme) => {
    const s = await pageWith({ theme });
    expect(await rootAttr(s, 'data-theme')).toBe(theme);
    const desktop = theme === 'light' ? 'dark' : 'light';
    await s.page.emulateMedia({ colorScheme: desktop });
    // The page has seen the change once its media query says so and a frame has run after it (the
    // change events are dispatched before the frame's callbacks).
    expect(
      await s.page.evaluate(async (scheme) => {
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        return matchMedia(`(prefers-color-scheme: ${scheme})`).matches;
      }, desktop),
    ).toBe(true);
    expect(await rootAttr(s, 'data-theme')).toBe(theme);
    expect(await rootAttr(s, 'data-theme-choice')).toBe(theme);
  });

  it('unreadable settings leave the default look, following the desktop', async () => {
    const s = await pageWith(null);
    expect(await rootAttr(s, 'data-theme')).toBe('light');
    expect(await rootVar(s, '--vx-ui-scale')).toBe('1.1');
    expect(await rootAttr(s, 'data-palette')).toBe('verdanel');
  });
});

describe('appearance', () => {
  it.each([
    [110, '1.1', 'md'],
    [100, '1', 'sm'],
    [120, '1.2', 'lg'],
    [50, '0.9', 'sm'],
    [500, '1.6', 'lg'],
    [undefined, '1.1', 'md'],
  ])('ui_scale %s gives --vx-ui-scale %s and data-control-scale %s', async (ui_scale, scale, control) => {
    const s = await pageWith({ theme: 'dark', ui_scale });
    expect(await rootVar(s, '--vx-ui-scale')).toBe(scale);
    expect(await rootAttr(s, 'data-control-scale')).toBe(control);
    const rootFontPx = await s.page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize));
    expect(rootFontPx).toBeCloseTo(16 * Number(scale), 1);
  });

  it('"square" makes every radius token compute to 0, "rounded" keeps 4, 8 and 12 px', async () => {
    const radii = (s: Session) =>
      s.page.evaluate(() => {
        const probe = document.createElement('div');
        document.body.appendChild(probe);
        return ['sm', 'md', 'lg'].map((k) => {
          probe.style.borderRadius = `var(--vx-radius-${k})`;
          return getComputedStyle(probe).borderTopLeftRadius;
        });
      });
    expect(await radii(await pageWith({ corner_style: 'square' }))).toEqual(['0px', '0px', '0px']);
    expect(await radii(await pageWith({ corner_style: 'rounded' }))).toEqual(['4px', '8px', '12px']);
  });

  it('"teal" on dark mixes 6 % of the accent into the surface, as a probe with the same color-mix computes', async () => {
    const s = await pageWith({ theme: 'dark', palette: 'teal' });
    const [surface, probe, plainDark] = await s.page.evaluate(() => {
      const paint = (background: string) => {
        const el = document.createElement('div');
        el.style.background = background;
        document.body.appendChild(el);
        return getComputedStyle(el).backgroundColor;
      };
      return [
        paint('var(--vx-surface)'),
        paint('color-mix(in srgb, oklch(.17 .03 285) 94%, oklch(.72 .12 195))'),
        paint('oklch(.17 .03 285)'),
      ];
    });
    expect(surface).toBe(probe);
    expect(surface).not.toBe(plainDark);
  });

  it('font_sans "fira-code" puts Fira Code first in the body\u2019s family', async () => {
    const s = await pageWith({ font_sans: 'fira-code' });
    const family = await s.page.evaluate(() => getComputedStyle(document.body).fontFamily);
    expect(family.startsWith('"Fira Code"')).toBe(true);
    expect(await rootAttr(s, 'data-font-sans')).toBe('fira-code');
  });

  // The stored value is a whole number (the dialog rounds what is typed); the rounding itself is
  // judged in Vitest.
  it('canvas_padding_px is written as --vx-canvas-pad', async () => {
    const s = await pageWith({ canvas_padding_px: 13 });
    expect(await s.page.evaluate(() => document.documentElement.style.getPropertyValue('--vx-canvas-pad'))).toBe(
      '13px',
    );
  });
});
