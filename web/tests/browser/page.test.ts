// The built page in Chromium, outside the shell: it boots to the launch view without a policy
// violation, a console error or a request to another origin, installs no quit flow, and its nine
// font faces are declared as the table says and load when text is set in them.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { openPage, start, stopBrowser, type Session } from './harness';

const FACES: Record<string, string> = {
  Inter: '100 900',
  Literata: '200 900',
  'JetBrains Mono': '400',
  'Source Sans 3': '200 900',
  'Public Sans': '100 900',
  'Source Serif 4': '200 900',
  Lora: '400 700',
  'IBM Plex Mono': '400',
  'Fira Code': '300 700',
};

let session: Session;
beforeAll(async () => {
  session = await start({ server: 'static' });
  await openPage(session);
});
afterAll(async () => {
  await session?.close();
  await stopBrowser();
});

it('boots to the launch view with nothing refused, logged as an error or fetched elsewhere', async () => {
  await session.page.waitForSelector('.launch');
  expect(session.violations).toEqual([]);
  expect(session.problems).toEqual([]);
  expect(session.foreignRequests).toEqual([]);
  const root = await session.page.evaluate(() => {
    const r = document.documentElement;
    return [
      'data-theme',
      'data-palette',
      'data-corner',
      'data-font-sans',
      'data-control-scale',
      'data-focus-source',
    ].map((a) => r.getAttribute(a));
  });
  // No settings could be read, so the theme follows the desktop (dark here) and the rest is default.
  expect(root).toEqual(['dark', 'verdanel', 'rounded', 'inter', 'md', 'keyboard']);
});

it('declares exactly the nine upright faces with their weight ranges and swap', async () => {
  const faces = await session.page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((f) => ({
      family: f.family.replace(/^["']|["']$/g, ''),
      weight: f.weight,
      style: f.style,
      display: f.display,
    }));
  });
  expect(faces.map((f) => f.family).sort()).toEqual(Object.keys(FACES).sort());
  for (const face of faces) {
    expect(face).toEqual({ family: face.family, weight: FACES[face.family], style: 'normal', display: 'swap' });
  }
});

it('loads each face once a line of text is set in it', async () => {
  const statuses = await session.page.evaluate(async (families) => {
    for (const family of families) {
      const line = document.createElement('p');
      line.style.fontFamily = `"${family}"`;
      line.textContent = 'The quick brown fox jumps over the lazy dog 0123456789';
      document.body.appendChild(line);
    }
    // The lines' fonts start loading when a frame lays them out; then the set is ready once they are.
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    await document.fonts.ready;
    return Object.fromEntries([...document.fonts].map((f) => [f.family.replace(/^["']|["']$/g, ''), f.status]));
  }, Object.keys(FACES));
  expect(statuses).toEqual(Object.fromEntries(Object.keys(FACES).map((f) => [f, 'loaded'])));
  expect(session.foreignRequests).toEqual([]);
});

it('a close attempt outside the shell raises nothing', async () => {
  await session.page.keyboard.press('Escape');
  expect(session.problems).toEqual([]);
});
