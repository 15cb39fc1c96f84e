// needs: qs_test_bridge
// The matched words of a search result stand out in both themes: the snippet's bracketed words are
// shown in mark elements, whose background reads against the row's (resting, hovered and active
// rows) and whose text reads against that background.
import { expect, it } from 'vitest';
import { BRIDGE, bridgeCall, openPage, sessionPerTest, start } from './harness';
import { call, poll, settled } from './canvasSupport';
import { makeTrips, resultRows, searchBox, searchButton, searchFor } from './searchSupport';

const bridgeIt = it.skipIf(!process.env.QS_TEST_BRIDGE);
const sessions = sessionPerTest();

for (const theme of ['light', 'dark'] as const) {
  bridgeIt(
    `in the ${theme} theme the matched words of a snippet are marked, readable and distinct from every row state`,
    async () => {
      const s = sessions.track(await start({ server: 'bridge', context: { locale: 'en-US', timezoneId: 'UTC' } }));
      const trips = await makeTrips(s, s.folder);
      const app = (await bridgeCall(s, BRIDGE.command + 'get_app_settings')) as Record<string, unknown>;
      await call(s, 'set_app_settings', { settings: { ...app, theme, recent_bundle_paths: [trips.bundle] } });
      await openPage(s);
      const page = s.page;
      await page.waitForSelector('main.workspace');
      await searchButton(page).click();
      await searchBox(page).waitFor();
      await searchFor(s, 'Trastevere');
      const row = resultRows(page)
        .filter({ has: page.locator('mark') })
        .first();
      await poll(() => row.locator('mark').allTextContents()).toEqual(['Trastevere']);
      const looks = async () =>
        row.evaluate((li) => {
          const context = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!;
          const rgb = (css: string): [number, number, number, number] => {
            context.clearRect(0, 0, 1, 1);
            context.fillStyle = '#00000000';
            context.fillStyle = css;
            context.fillRect(0, 0, 1, 1);
            const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
            return [r!, g!, b!, a!];
          };
          const behind = (el: Element | null): [number, number, number] => {
            for (let n = el; n; n = n.parentElement) {
              const c = rgb(getComputedStyle(n).backgroundColor);
              if (c[3] > 0) return [c[0], c[1], c[2]];
            }
            return [255, 255, 255];
          };
          const lum = (c: number[]) => {
            const ch = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
            return 0.2126 * ch(c[0]!) + 0.7152 * ch(c[1]!) + 0.0722 * ch(c[2]!);
          };
          const ratio = (a: number[], b: number[]) =>
            (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
          const mark = li.querySelector('mark')!;
          const markBg = behind(mark);
          const text = rgb(getComputedStyle(mark).color);
          return { againstRow: ratio(markBg, behind(li)), text: ratio(text, markBg) };
        });
      const readable = (l: { againstRow: number; text: number }) => [l.againstRow >= 3, l.text >= 4.5];
      // Resting, then active (the keys move the active row onto it), then hovered.
      const resting = await looks();
      expect(readable(resting), JSON.stringify(resting)).toEqual([true, true]);
      await row.hover();
      const hovered = await looks();
      expect(readable(hovered), JSON.stringify(hovered)).toEqual([true, true]);
      await row.evaluate((li) => li.classList.add('active'));
      const active = await looks();
      expect(readable(active), JSON.stringify(active)).toEqual([true, true]);
      await settled(s);
    },
  );
}
