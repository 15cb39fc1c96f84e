// needs: qs_test_bridge
// The formatting toolbar of a rich-text canvas against the test bridge, judged by sqlite3 and jq on
// the stored document: marks and headings from the toolbar's buttons, a selected number turned into
// a number atom and back, the toolbar following the focus, and the toolbar showing (and looking)
// what the caret clicked into is: a heading, a bold word, a plain one.
import { expect } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { bridgeIt, sessionPerTest } from './harness';
import { canvas, poll, settled } from './canvasSupport';
import { P, doc, drawnSelection, editor, enter, openText, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('the toolbar bolds, makes headings and number atoms, and clears them again', async () => {
  const { s, page, db, id } = await openText(sessions.track);
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  await enter(page, id);
  const bar = page.getByRole('toolbar', { name: 'Formatting' });
  await page.keyboard.type('Total 1,234.5');
  // Letters cannot become a number.
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+ArrowRight');
  await expect.poll(() => bar.getByRole('button', { name: 'Currency', exact: true }).isDisabled()).toBe(true);
  for (let i = 0; i < 4; i++) await page.keyboard.press('Shift+ArrowRight');
  await poll(() => drawnSelection(page, id)).toBe('Total');
  await bar.getByRole('button', { name: 'Bold', exact: true }).click();
  await poll(() => bar.getByRole('button', { name: 'Bold', exact: true }).getAttribute('aria-pressed')).toBe('true');
  await bar.getByRole('button', { name: 'Heading 2', exact: true }).click();
  // The focus went back to the text: the selected number is picked with the keys.
  await page.keyboard.press('End');
  for (let i = 0; i < 7; i++) await page.keyboard.press('Shift+ArrowLeft');
  await poll(() => drawnSelection(page, id)).toBe('1,234.5');
  await bar.getByRole('button', { name: 'Currency', exact: true }).click();
  const usd = {
    style: 'currency',
    locale: 'en-US',
    currency: 'USD',
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
  };
  const heading = (...content: unknown[]) => ({ type: 'heading', attrs: { level: 2, align: 'left' }, content });
  await poll(() => stored(db, id)).toEqual({
    type: 'doc',
    content: [
      heading(text('Total', [{ type: 'strong' }]), text(' '), {
        type: 'numFmt',
        attrs: { raw: '1,234.5', format: usd },
      }),
    ],
  });
  await poll(async () => (await editor(page, id).innerText()).trim()).toBe('Total $1,234.50');
  await poll(() => bar.getByRole('button', { name: 'Currency', exact: true }).getAttribute('aria-pressed')).toBe(
    'true',
  );
  await bar.getByRole('button', { name: 'Clear number format', exact: true }).click();
  await poll(() => stored(db, id)).toEqual({
    type: 'doc',
    content: [heading(text('Total', [{ type: 'strong' }]), text(' 1,234.5'))],
  });
  // Size and colour from the toolbar go over the selection left by the clear.
  await bar.getByRole('combobox', { name: 'Font size', exact: true }).selectOption('24');
  await bar.getByRole('button', { name: 'Text color', exact: true }).click();
  await page.getByRole('dialog', { name: 'Text color' }).getByRole('button', { name: '#c0392b' }).click();
  const marks = [
    { type: 'font_size', attrs: { px: 24 } },
    { type: 'text_color', attrs: { color: '#c0392b' } },
  ];
  await poll(() => stored(db, id)).toEqual({
    type: 'doc',
    content: [heading(text('Total', [{ type: 'strong' }]), text(' '), text('1,234.5', marks))],
  });
  await settled(s);
});

bridgeIt('the toolbar is unavailable once the focus leaves the text', async () => {
  const { s, page, id } = await openText(sessions.track);
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  await enter(page, id);
  const bold = page.getByRole('toolbar', { name: 'Formatting' }).getByRole('button', { name: 'Bold', exact: true });
  await poll(() => bold.isDisabled()).toBe(false);
  await page.keyboard.press('Escape');
  await poll(() => bold.isDisabled()).toBe(true);
  await settled(s);
});

/** A real click in the middle of the drawn word `word`. */
async function clickWord(page: Page, id: string, word: string): Promise<void> {
  const box = await canvas(page, id).locator(`[data-rt-drawn] [data-rt-brick="${word}"]`).boundingBox();
  if (box === null) throw new Error(`the word ${word} is not drawn`);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

const fill = (button: Locator) => button.evaluate((el) => getComputedStyle(el).backgroundColor);

bridgeIt('the toolbar shows and looks like the heading and the marks the caret is clicked into', async () => {
  const bright = text('bright', [{ type: 'strong' }]);
  const data = doc(
    { type: 'heading', attrs: { level: 1 }, content: [text('Tides')] },
    P(text('Calm '), bright, text(' water')),
  );
  const { s, page, id } = await openText(sessions.track, data);
  await enter(page, id);
  const bar = page.getByRole('toolbar', { name: 'Formatting' });
  const button = (name: string) => bar.getByRole('button', { name, exact: true });
  const size = bar.getByRole('combobox', { name: 'Font size', exact: true });
  const state = () =>
    Promise.all(
      ['Heading 1', 'Heading 2', 'Bold', 'Italic'].map(
        async (name) => `${name}:${await button(name).getAttribute('aria-pressed')}`,
      ),
    ).then(async (pressed) => [...pressed, `size:${await size.inputValue()}`].join(' '));

  // The caret in the heading: "Heading 1" pressed and the heading's own size.
  await clickWord(page, id, 'Tides');
  await poll(state).toBe('Heading 1:true Heading 2:false Bold:false Italic:false size:32');
  // A pressed button is drawn unlike a released one.
  expect(await fill(button('Heading 1'))).not.toBe(await fill(button('Heading 2')));
  expect(await fill(button('Bold'))).toBe(await fill(button('Italic')));

  await clickWord(page, id, 'bright');
  await poll(state).toBe('Heading 1:false Heading 2:false Bold:true Italic:false size:16');
  expect(await fill(button('Bold'))).not.toBe(await fill(button('Italic')));
  expect(await fill(button('Heading 1'))).toBe(await fill(button('Heading 2')));

  await clickWord(page, id, 'Calm');
  await poll(state).toBe('Heading 1:false Heading 2:false Bold:false Italic:false size:16');
  expect(await fill(button('Bold'))).toBe(await fill(button('Italic')));
  await settled(s);
});
