// needs: qs_test_bridge
// The search panel and the tag browser in Chromium: each closes the other, and the search comes
// back cleared.
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { poll } from './canvasSupport';
import { resultRows, resultsList, searchBox, searchButton, searchFor, tripsSession } from './searchSupport';

const sessions = sessionPerTest();

bridgeIt('the search and the tag browser take each other’s place', { timeout: 240_000 }, async () => {
  const { s } = await tripsSession();
  sessions.track(s);
  const page = s.page;
  const browser = page.getByRole('region', { name: 'Tag browser' });
  await page.getByRole('button', { name: 'Tags', exact: true }).click();
  await poll(() => browser.count()).toBe(1);
  await searchButton(page).click();
  await poll(() => browser.count()).toBe(0);
  await searchFor(s, 'passport');
  await poll(() => resultRows(page).count()).toBe(1);
  await page.getByRole('button', { name: 'Tags', exact: true }).click();
  await poll(() => browser.count()).toBe(1);
  expect(await searchBox(page).count()).toBe(0);
  expect(await resultsList(page).count()).toBe(0);
  expect(await searchButton(page).getAttribute('aria-pressed')).toBe('false');
  // Opening the search again shows the store cleared.
  await searchButton(page).click();
  expect(await searchBox(page).inputValue()).toBe('');
  expect(await resultsList(page).count()).toBe(0);
});
