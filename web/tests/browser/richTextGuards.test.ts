// needs: qs_test_bridge
// What protects a rich-text canvas's stored text, against the test bridge and judged by sqlite3:
// nothing typed before the document arrives, a newer document left alone, load and save failures
// with their retries, and the save sent when the page goes away.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { expect } from 'vitest';
import { bridgeIt, sessionPerTest } from './harness';
import { canvas, newSession, openSheet, poll, settled, showSheet } from './canvasSupport';
import { addText, doc, editor, enter, openText, P, stored, text } from './richTextSupport';

const sessions = sessionPerTest();

bridgeIt('nothing typed before the document arrives is kept, and no save is sent', async () => {
  const s = sessions.track(await newSession());
  s.holdNext('get_rich_text_instance');
  let id = '';
  const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (pageId) => {
    id = await addText(s, pageId, {}, doc(P(text('Stored'))));
  });
  const page = s.page;
  await canvas(page, id).click({ position: { x: 300, y: 150 } });
  await canvas(page, id).click({ position: { x: 300, y: 150 } });
  await page.keyboard.type('early');
  s.release('get_rich_text_instance');
  await poll(() => editor(page, id).innerText()).toBe('Stored');
  // An absence has no event to wait for: this waits out the time the page would take to act.
  await new Promise((ok) => setTimeout(ok, 1200));
  expect(s.commandNames()).not.toContain('set_rich_text_instance_doc');
  expect(stored(db, id)).toEqual({ type: 'doc', content: [P(text('Stored'))] });
});

bridgeIt(
  'a newer document is shown read-only; a failed load refuses typing until a retry; a failed save says so',
  async () => {
    const { s, page, db, id } = await openText(sessions.track, doc(P(text('Kept'))));
    await poll(() => editor(page, id).innerText()).toBe('Kept');

    // A row a newer version wrote.
    execFileSync('sqlite3', [db, `UPDATE rich_text_instances SET schema_version = 2 WHERE instance_id = '${id}'`]);
    await page.reload();
    await showSheet(page);
    await poll(() => canvas(page, id).locator('[data-rt-newer="newer"]').innerText()).toContain(
      'This text was made by a newer version of QuillStow.',
    );
    await canvas(page, id).click({ position: { x: 300, y: 150 } });
    await page.keyboard.type('x');
    expect(await editor(page, id).getAttribute('contenteditable')).toBe('false');
    execFileSync('sqlite3', [db, `UPDATE rich_text_instances SET schema_version = 1 WHERE instance_id = '${id}'`]);

    // A failed load.
    s.failNext('get_rich_text_instance', 'database is locked');
    await page.reload();
    await showSheet(page);
    const failure = canvas(page, id).locator('[data-rt-failure="load"]');
    await poll(() => failure.innerText()).toContain("This canvas's saved text could not be read.");
    expect(await editor(page, id).getAttribute('contenteditable')).toBe('false');
    await failure.getByRole('button', { name: 'Try loading again' }).click();
    await poll(() => editor(page, id).innerText()).toBe('Kept');
    expect(await failure.count()).toBe(0);

    // A failed save.
    await enter(page, id);
    s.failNext('set_rich_text_instance_doc', 'read_only: notebook is read-only');
    await page.keyboard.press('End');
    await page.keyboard.type('!');
    const saveFailure = canvas(page, id).locator('[data-rt-failure="save"]');
    await poll(() => saveFailure.innerText()).toContain('This canvas could not be saved.');
    await saveFailure.getByRole('button', { name: 'Try saving again' }).click();
    await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('Kept!'))] });
    await settled(s);
  },
);

bridgeIt('leaving the page sends a pending save', async () => {
  const { page, db, id } = await openText(sessions.track);
  await poll(() => editor(page, id).getAttribute('contenteditable')).toBe('true');
  await enter(page, id);
  await page.keyboard.type('bye');
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await poll(() => stored(db, id)).toEqual({ type: 'doc', content: [P(text('bye'))] });
});
