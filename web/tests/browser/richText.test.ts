// needs: qs_test_bridge
// Rich-text canvases against the test bridge, judged by sqlite3 and jq on the stored document:
// writing with the keys, automatic and pasted links, refused links, the dropped-images notice, and
// the HTML form read back by the browser's own parser.
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { call, canvas, newSession, openSheet, poll, said, settled, showSheet } from './canvasSupport';
import { addText, editor, enter, openText, P, paste, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('keys write headings, marks and lists; the stored text survives a reload', async () => {
  const { s, page, db, id } = await openText(sessions.track);
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  await enter(page, id);
  await page.keyboard.type('Hello ');
  await page.keyboard.press('Control+b');
  await page.keyboard.type('world');
  await page.keyboard.press('Control+Alt+1');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+Shift+8');
  await page.keyboard.type('item');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Shift+Tab');
  const expected = {
    type: 'doc',
    content: [
      {
        type: 'heading',
        attrs: { level: 1, align: 'left' },
        content: [text('Hello '), text('world', [{ type: 'strong' }])],
      },
      P(text('item')),
    ],
  };
  await poll(() => stored(db, id)).toEqual(expected);
  await settled(s);
  await page.reload();
  await showSheet(page);
  await poll(() => editor(page, id).innerText()).toMatch(/^Hello world\n+item$/);
  expect(stored(db, id)).toEqual(expected);
});

bridgeIt('a typed bare domain is linked without its full stop, and one undo takes only the link', async () => {
  const { s, page, db, id } = await openText(sessions.track);
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  await enter(page, id);
  await page.keyboard.type('see example.com. ');
  const link = [{ type: 'link', attrs: { href: 'https://example.com', title: null } }];
  await poll(() => stored(db, id)).toEqual({
    type: 'doc',
    content: [P(text('see '), text('example.com', link), text('. '))],
  });
  await page.keyboard.press('Control+z');
  await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('see example.com. '))] });
  await settled(s);
});

bridgeIt(
  'pasted links keep every character; pasted images are counted, not added; unsafe links are refused',
  async () => {
    const { s, page, db, id } = await openText(sessions.track);
    await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
    await enter(page, id);
    await paste(page, id, { 'text/plain': '  https://example.org/x).  ' });
    const link = [{ type: 'link', attrs: { href: 'https://example.org/x', title: null } }];
    await poll(() => stored(db, id)).toEqual({
      type: 'doc',
      content: [P(text('https://example.org/x', link), text(').'))],
    });

    await paste(page, id, {
      'text/html': '<p>Two <img src="a.png"> pictures <img src="b.png"></p>',
      'text/plain': 'Two pictures',
    });
    const notice = canvas(page, id).locator('[data-rt-notice="dropped-images"]');
    await poll(() => notice.innerText()).toContain(
      '2 images in the pasted content were not added — text boxes hold text only. Add pictures as Picture canvases.',
    );
    await paste(page, id, { 'text/html': '<p><img src="c.png"><img src="d.png"></p>' });
    await poll(() => notice.innerText()).toContain('4 images in 2 pastes were not added');
    await poll(() => JSON.stringify(stored(db, id))).toContain('Two');
    expect(JSON.stringify(stored(db, id))).not.toContain('img');

    await page.keyboard.press('Control+k');
    const field = page.getByRole('dialog', { name: 'Link' }).getByLabel('URL');
    await field.fill('javascript:alert(1)');
    await field.press('Enter');
    await poll(() => said(page)).toContain('assertive: That link was rejected — it is not a safe URL.');
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    await settled(s);
  },
);

bridgeIt('every node and mark written as HTML and read back by the browser gives the same document', async () => {
  const doc = {
    type: 'doc',
    content: [
      { type: 'heading', attrs: { level: 2, align: 'center' }, content: [text('Head')] },
      P(
        text('b', [{ type: 'strong' }]),
        text('i', [{ type: 'em' }]),
        text('u', [{ type: 'underline' }]),
        text('s', [{ type: 'strike' }]),
        text('l', [{ type: 'link', attrs: { href: 'https://example.com/', title: 't' } }]),
        text('f', [{ type: 'font_family', attrs: { key: 'lora' } }]),
        text('z', [{ type: 'font_size', attrs: { px: 18 } }]),
        text('c', [{ type: 'text_color', attrs: { color: '#aabbcc' } }]),
        text('h', [{ type: 'highlight', attrs: { color: 'rgb(1, 2, 3)' } }]),
        { type: 'numFmt', attrs: { raw: '1234.5', format: { style: 'currency', locale: 'en-US', currency: 'USD' } } },
        {
          type: 'notebook_link',
          attrs: {
            canvasId: '0123abcd-0123-4567-89ab-0123456789ab',
            labelSnapshot: 'Day',
            notebookId: '',
            notebookLabelSnapshot: '',
          },
        },
      ),
      {
        type: 'ordered_list',
        attrs: { order: 3 },
        content: [
          { type: 'list_item', content: [{ type: 'paragraph', attrs: { align: 'right' }, content: [text('one')] }] },
        ],
      },
      { type: 'bullet_list', content: [{ type: 'list_item', content: [P(text('two'))] }] },
    ],
  };
  const s = sessions.track(await newSession());
  const ids: string[] = [];
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    for (const y of [40, 400]) ids.push(await addText(s, pageId, { y }));
    await call(s, 'set_rich_text_instance_doc', { instance_id: ids[0], data: JSON.stringify(doc) });
  });
  const page = s.page;
  const [from, to] = ids as [string, string];
  await poll(() => editor(page, from).innerText()).toContain('Head');
  // The first canvas's whole text copied as HTML, then pasted over the second canvas's text.
  await enter(page, from);
  await page.keyboard.press('Control+a');
  const html = await editor(page, from).evaluate((el) => {
    const dt = new DataTransfer();
    el.dispatchEvent(new ClipboardEvent('copy', { clipboardData: dt, bubbles: true, cancelable: true }));
    return dt.getData('text/html');
  });
  expect(html).toContain('data-vx-color="#aabbcc"');
  await poll(() => editor(page, to).getAttribute('contenteditable')).toBe('true');
  await enter(page, to);
  await page.keyboard.press('Control+a');
  await paste(page, to, { 'text/html': html, 'text/plain': 'x' });
  await poll(() => stored(db, to)).toEqual(doc);
  await settled(s);
});
