// The notice strip and the announcer in Chromium with the page's clock under test control. The
// notices come from real paths of the page: a shell whose window cannot be destroyed makes every
// close request end in the "could not close its own window" error notice, and settings changes the
// native side refuses give errors of different texts.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { openPage, sessionPerTest, start, type Session } from './harness';

const sessions = sessionPerTest();
const TEXT =
  'Your work is saved — but the app could not close its own window. Nothing is lost; force-quitting is safe.';

function stubbornShell(noticeDuration: string | undefined): string {
  return `window.__closeHandlers = [];
  window.__quillstow = {
    invoke(name) {
      if (name === 'get_app_settings') return Promise.resolve(${JSON.stringify({ notice_duration: noticeDuration })});
      if (name === 'record_shutdown') return Promise.resolve(false);
      if (name === 'is_notebook_open') return Promise.resolve(false);
      if (name === 'get_notebook_storage_root') return Promise.resolve(null);
      return Promise.reject('Command ' + name + ' not found');
    },
    listen(event, handler) {
      if (event === 'close-requested') window.__closeHandlers.push(handler);
      return Promise.resolve(() => {});
    },
    destroyWindow() { return Promise.reject('window busy'); },
    dialog: { open: () => Promise.resolve(null), save: () => Promise.resolve(null) },
  };`;
}

async function pageWith(noticeDuration?: string): Promise<Session> {
  const s = sessions.track(await start({ server: 'static', initScript: stubbornShell(noticeDuration) }));
  await s.page.clock.install({ time: new Date('2026-01-05T09:00:00Z') });
  await openPage(s);
  // From here on the page's time moves only when the test says so.
  await s.page.clock.pauseAt(new Date('2026-01-05T09:01:00Z'));
  return s;
}

/** One close request, run to its end (the notice count shows it). */
async function closeOnce(s: Session, expectedCount: number): Promise<void> {
  await s.page.evaluate(() => {
    for (const handler of (window as unknown as { __closeHandlers: ((e: unknown) => void)[] }).__closeHandlers) {
      handler({ preventDefault() {} });
    }
  });
  await s.page.clock.runFor(20);
  await expect
    .poll(() =>
      s.page.evaluate(
        () =>
          document.querySelector('.vx-notice-count')?.textContent ??
          (document.querySelector('.vx-notice') ? ' ×1' : ''),
      ),
    )
    .toBe(` ×${expectedCount}`);
}

const shownText = (s: Session) => s.page.evaluate(() => document.querySelector('.vx-notice-text')?.textContent ?? null);

it('the same error three times shows one notice with " ×3", hidden from assistive technology', async () => {
  const s = await pageWith();
  await closeOnce(s, 1);
  await closeOnce(s, 2);
  await closeOnce(s, 3);
  expect(await shownText(s)).toBe(TEXT);
  expect(await s.page.getAttribute('.vx-notice', 'aria-hidden')).toBe('true');
  expect(await s.page.$('.vx-notice-more')).toBeNull();
  expect(await s.page.getAttribute('.vx-notice-dismiss', 'tabindex')).toBe('-1');
});

it.each([
  ['short', 4000],
  ['sometimes', 8000],
])('notice_duration %s hides the notice after %i ms', async (setting, ms) => {
  const s = await pageWith(setting);
  await closeOnce(s, 1);
  await s.page.clock.runFor(ms - 100);
  expect(await shownText(s)).toBe(TEXT);
  await s.page.clock.runFor(200);
  expect(await shownText(s)).toBeNull();
});

it('until_dismissed keeps it until Escape, which reaches the page again once nothing is shown', async () => {
  const s = await pageWith('until_dismissed');
  await s.page.evaluate(() => {
    (window as unknown as { __escapes: number }).__escapes = 0;
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') (window as unknown as { __escapes: number }).__escapes++;
    });
  });
  await closeOnce(s, 1);
  await s.page.clock.runFor(3_600_000);
  expect(await shownText(s)).toBe(TEXT);
  await s.page.keyboard.press('Escape');
  expect(await shownText(s)).toBeNull();
  expect(await s.page.evaluate(() => (window as unknown as { __escapes: number }).__escapes)).toBe(0);
  await s.page.keyboard.press('Escape');
  expect(await s.page.evaluate(() => (window as unknown as { __escapes: number }).__escapes)).toBe(1);
});

it('the alert region holds the text for 150 ms, so the same text is announced again', async () => {
  const s = await pageWith('until_dismissed');
  await closeOnce(s, 1);
  const alertText = () => s.page.evaluate(() => document.querySelector('[role="alert"]')?.textContent ?? null);
  expect(await alertText()).toBe(TEXT);
  await s.page.clock.runFor(150);
  expect(await alertText()).toBe('');
  await closeOnce(s, 2);
  expect(await alertText()).toBe(TEXT);
  expect(await s.page.getAttribute('[role="alert"]', 'aria-atomic')).toBe('true');
  expect(await s.page.getAttribute('[role="status"]', 'aria-live')).toBe('polite');
});

it('a ninth error while eight notices are held drops the oldest waiting one, never the shown one', async () => {
  // Nine different errors from a real path: a settings change that the native side refuses, each
  // time with another text (the page-side notebook of the screen tests answers everything else).
  const fake = readFileSync(join(import.meta.dirname, 'fakeNotebook.js'), 'utf8');
  const config = {
    appSettings: { recent_bundle_paths: ['/n/Trip.quillstow'], notice_duration: 'until_dismissed' },
    tree: [['Trip', 'notebook', null]],
  };
  const s = sessions.track(
    await start({ server: 'static', initScript: `window.__fakeConfig = ${JSON.stringify(config)};\n${fake}` }),
  );
  await openPage(s);
  const page = s.page;
  await page.waitForSelector('main.workspace');
  const refusals = Array.from({ length: 9 }, (_, i) => `refused ${i + 1}`);
  await page.evaluate(
    (texts) =>
      ((window as unknown as { __fakeConfig: { fail: unknown } }).__fakeConfig.fail = { set_app_settings: texts }),
    refusals,
  );
  await page.getByRole('button', { name: 'Settings' }).click();
  const box = page.getByLabel('Show true stored values');
  for (let i = 1; i <= 9; i++) {
    await expect.poll(() => box.isDisabled()).toBe(false);
    await box.click();
    // The refused change is rolled back and its error queued before the box takes a change again.
    await expect
      .poll(() =>
        page.evaluate(
          () =>
            (window as unknown as { __fakeConfig: { fail: { set_app_settings: string[] } } }).__fakeConfig.fail
              .set_app_settings.length,
        ),
      )
      .toBe(9 - i);
    await expect.poll(() => box.isDisabled()).toBe(false);
    expect(await box.isChecked()).toBe(false);
  }
  await page.getByRole('button', { name: 'Close settings' }).click();
  // Dismissing one by one shows the queue in order: the first, then the third to the ninth.
  const seen: string[] = [];
  for (let text = await shownText(s); text !== null; text = await shownText(s)) {
    seen.push(text);
    await page.locator('.vx-notice-dismiss').click();
    await expect.poll(() => shownText(s)).not.toBe(text);
  }
  expect(seen).toEqual(['refused 1', ...refusals.slice(2)].map((r) => `saveApp: ${r}`));
});
