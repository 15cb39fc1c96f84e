// needs: qs_test_bridge
// Form fields on the page against the test bridge: the field popover by keyboard and pointer, the
// labels panel, the labels drawn next to the canvases (above, below, on hover or focus, cut with an
// ellipsis), the Tab order panel by keyboard and the page's roving tab stop and fill mode. What was
// stored is read with sqlite3 and jq: other keys kept in their order, `formTargetId` turned into
// `formDestination`, an empty result stored as NULL.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import type { Page } from 'playwright-core';
import { bridgeIt, count, sessionPerTest, sqliteJson, stopBrowser, type Session } from './harness';
import { box, call, canvas, isSelected, newSession, openSheet, poll, said, settled } from './canvasSupport';
import { jqOn, LOADED_MS } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const sketchAt = (s: Session, pageId: string, x: number, y: number, settings: unknown) =>
  call(s, 'create_sketch_instance', {
    page_id: pageId,
    x,
    y,
    width: 300,
    height: 120,
    z_index: 0,
    settings: JSON.stringify(settings),
  }) as Promise<{ id: string }>;
const instanceSettings = (db: string, id: string) =>
  (sqliteJson(db, `SELECT settings FROM canvas_instances WHERE id = '${id}'`) as { settings: string | null }[])[0]!
    .settings;
const pageSettings = (db: string, id: string) =>
  (sqliteJson(db, `SELECT settings FROM nodes WHERE id = '${id}'`) as { settings: string | null }[])[0]!.settings;
const labelOf = (page: Page, id: string) => page.locator(`[data-vx-field-label-for="${id}"]`);
const active = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return {
      canvas: el?.dataset.vxCanvasId ?? null,
      placeholder: el?.getAttribute('placeholder') ?? null,
      label: el?.getAttribute('aria-label') ?? null,
      selected: el instanceof HTMLInputElement ? el.value.slice(el.selectionStart ?? 0, el.selectionEnd ?? 0) : null,
    };
  });

async function select(page: Page, id: string): Promise<void> {
  const b = await box(canvas(page, id));
  await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  await poll(() => isSelected(page, id)).toBe(true);
}

bridgeIt(
  'the field popover and labels panel store their keys, and the labels are drawn where the page says',
  async () => {
    const s = sessions.track(await newSession());
    let a = '';
    let b = '';
    let c = '';
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      a = (await sketchAt(s, page, 40, 200, { zeta: 1, formField: { name: 'Email' }, alpha: 2 })).id;
      b = (await sketchAt(s, page, 40, 420, { formField: { name: 'Name', labelDisplay: 'below' } })).id;
      c = (await sketchAt(s, page, 400, 200, { keep: true })).id;
      await call(s, 'set_node_settings', {
        node_id: page,
        settings: JSON.stringify({ zeta: 1, formTargetId: b, alpha: 2 }),
      });
    });
    const { page } = s;

    // The page follows hover by default: only the field that asks for "below" shows a label.
    await poll(() => labelOf(page, b).count()).toBe(1);
    expect(await labelOf(page, a).count()).toBe(0);
    const bBox = await box(canvas(page, b));
    const bLabel = await box(labelOf(page, b));
    expect(Math.abs(bLabel.y - (bBox.y + bBox.height))).toBeLessThan(1.5);
    expect(await labelOf(page, b).textContent()).toContain('Name');

    // The labels panel by pointer: the choice is stored by the merge rule and the panel closes.
    await page.getByRole('button', { name: 'Field labels', exact: true }).click();
    await page
      .getByRole('dialog', { name: 'Field labels' })
      .getByText('A hidden label is still recorded, and still names the field in error messages.')
      .waitFor();
    await page.getByRole('button', { name: 'Above the field' }).click();
    await poll(() => said(page)).toContain('polite: Field labels: Above the field.');
    expect(await page.getByRole('dialog', { name: 'Field labels' }).count()).toBe(0);
    await poll(() => pageSettings(db, pageId)).toContain('formLabelDisplay');
    const stored = pageSettings(db, pageId)!;
    expect(jqOn(stored, 'keys_unsorted')).toEqual(['zeta', 'alpha', 'formDestination', 'formLabelDisplay']);
    expect(jqOn(stored, '[.formDestination, .formLabelDisplay]')).toEqual([{ kind: 'canvas', id: b }, 'above']);

    // "above": the label's bottom edge on the canvas's top edge, left-aligned, out of the pointer's and the reader's way.
    await poll(() => labelOf(page, a).count()).toBe(1);
    const aBox = await box(canvas(page, a));
    const aLabel = await box(labelOf(page, a));
    expect(Math.abs(aLabel.y + aLabel.height - aBox.y)).toBeLessThan(1.5);
    expect(Math.abs(aLabel.x - aBox.x)).toBeLessThan(1.5);
    expect(
      await labelOf(page, a).evaluate((el) => [el.getAttribute('aria-hidden'), getComputedStyle(el).pointerEvents]),
    ).toEqual(['true', 'none']);

    // The popover by keyboard: it opens with the name selected, Enter applies, Escape writes nothing.
    const long = 'Anything else you would like to tell us about your visit today and the way here';
    await select(page, c);
    await page.getByRole('button', { name: 'Form field', exact: true }).focus();
    await page.keyboard.press('Enter');
    await poll(() => active(page)).toMatchObject({ placeholder: 'Surname' });
    await page.keyboard.type('Comments');
    await page.keyboard.press('Tab');
    await page.keyboard.type(long);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain(`polite: Form field: ${long}, required.`);
    await poll(() => instanceSettings(db, c)).toContain('Comments');
    expect(JSON.parse(instanceSettings(db, c)!)).toEqual({
      keep: true,
      formField: { name: 'Comments', label: long, required: true },
    });
    expect(jqOn(instanceSettings(db, c)!, 'keys_unsorted')).toEqual(['keep', 'formField']);
    // A label longer than its canvas is cut to the canvas's width.
    await poll(() => labelOf(page, c).count()).toBe(1);
    const cut = await labelOf(page, c).evaluate((el) => ({
      width: el.getBoundingClientRect().width,
      full: el.scrollWidth,
      shown: el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow,
    }));
    expect(cut.width).toBeLessThanOrEqual((await box(canvas(page, c))).width + 0.5);
    expect(cut.full).toBeGreaterThan(cut.shown);
    expect(cut.ellipsis).toBe('ellipsis');

    await settled(s);
    const writes = count(s, 'update_instance');
    await page.getByRole('button', { name: 'Form field', exact: true }).click();
    await poll(() => active(page)).toEqual(expect.objectContaining({ placeholder: 'Surname', selected: 'Comments' }));
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog', { name: 'Form field' }).count()).toBe(0);
    await settled(s);
    expect(count(s, 'update_instance')).toBe(writes);

    // "Not a field" by pointer removes only the marker.
    await page.getByRole('button', { name: 'Form field', exact: true }).click();
    await page.getByRole('dialog', { name: 'Form field' }).getByRole('button', { name: 'Not a field' }).click();
    await poll(() => said(page)).toContain('polite: This canvas is no longer a form field.');
    await poll(() => instanceSettings(db, c)).toBe('{"keep":true}');
    await poll(() => labelOf(page, c).count()).toBe(0);

    // A name of only spaces on a canvas that is not a field writes nothing new and says why.
    await page.getByRole('button', { name: 'Form field', exact: true }).click();
    await page.keyboard.type('   ');
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain('polite: Not a form field — a field needs a name.');
    expect(instanceSettings(db, c)).toBe('{"keep":true}');

    // Renaming a field keeps the other keys where they were.
    await select(page, a);
    await page.getByRole('button', { name: 'Form field', exact: true }).click();
    await poll(() => active(page)).toEqual(expect.objectContaining({ selected: 'Email' }));
    await page.keyboard.type('Mail');
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain('polite: Form field: Mail.');
    await poll(() => instanceSettings(db, a)).toContain('Mail');
    expect(jqOn(instanceSettings(db, a)!, '.')).toEqual({ zeta: 1, formField: { name: 'Mail' }, alpha: 2 });
    expect(jqOn(instanceSettings(db, a)!, 'keys_unsorted')).toEqual(['zeta', 'formField', 'alpha']);

    // "On hover or focus": shown only while the pointer is over the canvas or the focus is inside it.
    await page.getByRole('button', { name: 'Field labels', exact: true }).click();
    await page.getByRole('button', { name: 'On hover or focus' }).click();
    await poll(() => jqOn(pageSettings(db, pageId)!, '.formLabelDisplay')).toBe('hover');
    await page.mouse.move(750, 700);
    await canvas(page, c).focus();
    await poll(() => labelOf(page, a).count()).toBe(0);
    const over = await box(canvas(page, a));
    await page.mouse.move(over.x + 20, over.y + 20);
    await poll(() => labelOf(page, a).count()).toBe(1);
    expect(await labelOf(page, a).textContent()).toContain('Mail');
    await page.mouse.move(over.x + over.width + 40, over.y + over.height + 60);
    await poll(() => labelOf(page, a).count()).toBe(0);
    await canvas(page, a).focus();
    await poll(() => labelOf(page, a).count()).toBe(1);
    // The field that chose "below" keeps its own place whatever the page says.
    expect(await labelOf(page, b).count()).toBe(1);
  },
  LOADED_MS,
);

bridgeIt(
  'the Tab order panel by keyboard, the roving tab stop and fill mode',
  async () => {
    const s = sessions.track(await newSession());
    let x = '';
    let y = '';
    let z = '';
    const { db, pageId } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      x = (await sketchAt(s, page, 40, 40, { formField: { name: 'Email' } })).id;
      y = (await sketchAt(s, page, 40, 300, { formField: { name: 'Name' } })).id;
      z = (await sketchAt(s, page, 400, 40, {})).id;
    });
    const { page } = s;
    await page.getByRole('button', { name: 'Tab order', exact: true }).focus();
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name: 'Tab order' });
    await panel.waitFor();
    const rows = () =>
      panel
        .locator('li')
        .evaluateAll((els) =>
          els.map((el) => [(el as HTMLElement).dataset.orderId, el.textContent?.replace(/\s+/g, ' ').trim()]),
        );
    expect(await rows()).toEqual([
      [x, '1 Email ↑ ↓'],
      [y, '2 Name ↑ ↓'],
      [z, '3 Sketch · not a field ↑ ↓'],
    ]);
    expect(await panel.getByRole('button', { name: 'Reset to page order' }).isDisabled()).toBe(true);
    expect(await panel.getByRole('button', { name: 'Move Email earlier' }).isDisabled()).toBe(true);

    // Enter on an arrow moves the row, stores the whole order and keeps the focus on the moved row.
    await panel.getByRole('button', { name: 'Move Name earlier' }).focus();
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain('polite: Name is now 1 of 3.');
    await poll(() => pageSettings(db, pageId)).toBe(JSON.stringify({ formTabOrder: [y, x, z] }));
    await poll(() => active(page)).toMatchObject({ label: 'Move Name later' });
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain('polite: Name is now 2 of 3.');
    await poll(() => pageSettings(db, pageId)).toBe(JSON.stringify({ formTabOrder: [x, y, z] }));

    // Reset removes the key; with nothing else left the page's settings are NULL.
    await panel.getByRole('button', { name: 'Reset to page order' }).focus();
    await page.keyboard.press('Enter');
    await poll(() => said(page)).toContain('polite: Tab order reset — the flow follows the page again.');
    await poll(() => pageSettings(db, pageId)).toBeNull();
    await panel.getByRole('button', { name: 'Move Name earlier' }).focus();
    await page.keyboard.press('Enter');
    await poll(() => pageSettings(db, pageId)).toBe(JSON.stringify({ formTabOrder: [y, x, z] }));
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(0);

    // One canvas takes part in the Tab sequence: the first in the order until another is focused.
    const stops = () =>
      page
        .locator('[data-vx-canvas-id][tabindex="0"]')
        .evaluateAll((els) => els.map((el) => (el as HTMLElement).dataset.vxCanvasId));
    await poll(stops).toEqual([y]);
    await canvas(page, y).focus();
    const walk: (string | null)[] = [];
    for (const key of ['ArrowDown', 'ArrowRight', 'ArrowDown', 'End', 'Home', 'ArrowUp']) {
      await page.keyboard.press(key);
      walk.push((await active(page)).canvas);
    }
    expect(walk).toEqual([x, z, y, z, y, z]);
    await poll(stops).toEqual([z]);

    // Fill mode: Tab and Shift+Tab go through the fields only, selecting each; past the ends the browser takes over.
    await page.getByRole('button', { name: 'Fill in this form' }).click();
    await poll(() => pageSettings(db, pageId)).toBe(JSON.stringify({ formTabOrder: [y, x, z], formFillMode: true }));
    // The page has taken the mode up (on a loaded machine that may come after the stored row).
    await poll(() => page.getByRole('button', { name: 'Fill in this form' }).getAttribute('aria-pressed')).toBe('true');
    await canvas(page, y).focus();
    await page.keyboard.press('Tab');
    await poll(() => active(page)).toMatchObject({ canvas: x });
    await poll(() => isSelected(page, x)).toBe(true);
    await page.keyboard.press('Shift+Tab');
    await poll(() => active(page)).toMatchObject({ canvas: y });
    await poll(() => isSelected(page, y)).toBe(true);
    await page.keyboard.press('Shift+Tab');
    await poll(async () => (await active(page)).canvas).toBeNull();
  },
  LOADED_MS,
);
