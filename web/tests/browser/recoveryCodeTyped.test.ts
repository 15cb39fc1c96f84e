// needs: qs_test_bridge
// A recovery code typed back wrong, by keys alone, with a private keyring behind the bridge: when
// switching encryption on, and to unlock the locked destination, the text typed stays in its box,
// and the reason stands right under it, in view, leading with what the person can do about it.
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest, settled } from './harness';
import {
  backUp,
  backupPanel,
  chooseWith,
  folder,
  openBackupTab,
  openTrip,
  shownStep,
  statusText,
  useKeyring,
} from './backupSupport';

const sessions = sessionPerTest();
const PASSPHRASE = 'plum orchard 42 lantern';
useKeyring();

const TYPE_BACK = /^This does not look like a recovery code\. Type the code back line by line, as shown: 8 lines,/;
// What is typed, made from the code's lines, and how the reason shown under the box begins.
const CASES: [string, (lines: string[]) => string, RegExp][] = [
  ['the code on one line with its header', (l) => l.join(' '), TYPE_BACK],
  ['the code on one line without its header', (l) => l.slice(1).join(' '), TYPE_BACK],
  [
    'the groups on one line under the header',
    (l) => `${l[0]}\n${l.slice(1).join(' ')}`,
    /^A recovery code has 8 lines, and 2 were typed\. Type the code back line by line,/,
  ],
  [
    'lines 3 and 6 mistyped',
    (l) =>
      l.map((line, i) => (i === 3 || i === 6 ? line.replace(/.$/, (c) => (c === 'A' ? 'B' : 'A')) : line)).join('\n'),
    /^Check lines 3 and 6: they do not read as the code was written\./,
  ],
];

/** Types `text` into the box by keys, then Tab to the button after it and Enter. */
async function typeAndSubmit(page: Page, box: Locator, text: string): Promise<void> {
  await box.focus();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
}

/** The reason under the box: its text, whether it is the box's next element, and whether it is in view. */
const reasonBeside = (box: Locator) =>
  box.evaluate((el) => {
    const reason = el.nextElementSibling?.matches('.backup-failure') ? el.nextElementSibling : null;
    const all = el.closest('.backup-panel, section.restore')!.querySelectorAll('.backup-failure').length;
    if (!reason) return { beside: false, shown: all, inView: false, text: '' };
    const r = reason.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { beside: true, shown: all, inView: hit !== null && reason.contains(hit), text: reason.textContent ?? '' };
  });

bridgeIt('a recovery code typed back wrong stays in its box, with the reason beside it', async () => {
  const { s } = await openTrip({ context: { viewport: { width: 1280, height: 800 } } });
  sessions.track(s);
  const page = s.page;
  await openBackupTab(page);
  const panel = backupPanel(page);
  await chooseWith(s, panel.getByRole('button', { name: 'Choose backup folder…' }), folder(s, 'vault'));
  await panel.getByRole('button', { name: 'Switch encryption on…' }).click();
  await panel.getByLabel('Passphrase', { exact: true }).fill(PASSPHRASE);
  await panel.getByLabel('Passphrase again').fill(PASSPHRASE);
  await panel.getByRole('button', { name: 'Continue' }).click();
  const rendered = (await panel.getByTestId('recovery-code').textContent())!.trim();
  const lines = rendered.split('\n').map((l) => l.trim());
  expect(lines).toHaveLength(8);

  const typed = panel.getByLabel('Type the recovery code back');
  for (const [what, make, reason] of CASES) {
    const text = make(lines);
    await typeAndSubmit(page, typed, text);
    await expect.poll(() => shownStep(panel), { message: what }).toBe('wrong_passphrase');
    expect(await typed.inputValue(), what).toBe(text);
    const shown = await reasonBeside(typed);
    expect(shown, what).toMatchObject({ beside: true, shown: 1, inView: true });
    expect(shown.text, what).toMatch(reason);
  }

  // Typed back right, the destination is encrypted; a backup, then locked, asks for the code again.
  await typeAndSubmit(page, typed, lines.join('\n'));
  await expect.poll(() => statusText(panel)).toBe('Encryption is on for this destination.');
  await backUp(page);
  await panel.getByRole('button', { name: 'Lock now…' }).click();
  await panel.getByRole('button', { name: 'Lock now', exact: true }).click();
  await expect.poll(() => statusText(panel)).toMatch(/^Locked/);
  await backUp(page);
  await expect.poll(() => shownStep(panel)).toBe('destination_locked');

  const code = panel.getByRole('form', { name: 'Unlock this destination' }).getByLabel('Or the recovery code');
  const oneLine = lines.join(' ');
  await typeAndSubmit(page, code, oneLine);
  await expect.poll(() => shownStep(panel)).toBe('wrong_passphrase');
  expect(await code.inputValue()).toBe(oneLine);
  const shown = await reasonBeside(code.locator('..'));
  expect(shown).toMatchObject({ beside: true, shown: 1, inView: true });
  expect(shown.text).toMatch(TYPE_BACK);
  await settled(s);
});
