// needs: qs_test_bridge
// Forms end to end against the test bridge: the "Form" row of the new-canvas menu, the ask before a
// submission adds a column to an answers table that has rows, a submission into an answers
// document, and drawing and picture answers kept as hidden canvases named by their tokens. What was
// stored is read with sqlite3 and jq.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest, sqliteJson, stopBrowser } from './harness';
import { call, newSession, openSheet, pngFixture, poll, said, settled, showSheet } from './canvasSupport';
import { jqOn, LOADED_MS, menu } from './tableSupport';
import { answersTable, columnsOf, rowsOf, submit, textField } from './formSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const byName = (db: string, target: string, cells: Record<string, string>) =>
  Object.fromEntries(columnsOf(db, target).map((c) => [c.name, cells[c.col_key]]));

bridgeIt(
  '"Form" in the new-canvas menu makes a form page with a text canvas and a bound answers table',
  async () => {
    const s = sessions.track(await newSession());
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'));
    await menu(s, 'Form');
    await poll(() => said(s.page)).toContain('polite: Form created — name the canvas as a field to begin.');
    await settled(s);
    const [form] = sqliteJson(db, `SELECT id, settings FROM nodes WHERE name = 'Untitled form' AND kind = 'page'`) as {
      id: string;
      settings: string;
    }[];
    expect(form).toBeDefined();
    const placed = sqliteJson(
      db,
      `SELECT id, kind, x, y, width, height FROM canvas_instances WHERE page_id = '${form!.id}' ORDER BY y`,
    ) as { id: string; kind: string; x: number; y: number; width: number; height: number }[];
    expect(placed.map(({ kind, x, y }) => [kind, x, y])).toEqual([
      ['rich_text', 40, 40],
      [placed[1]!.kind, 24, 360],
    ]);
    expect([placed[0]!.width, placed[0]!.height]).toEqual([720, 320]);
    expect(['spreadsheet', 'database']).toContain(placed[1]!.kind);
    expect(jqOn(form!.settings, '.formDestination')).toEqual({ kind: 'canvas', id: placed[1]!.id });
  },
  LOADED_MS,
);

bridgeIt(
  'a new field on an answers table with rows asks once, and the second press adds the column and the row',
  async () => {
    const s = sessions.track(await newSession());
    let target = '';
    let nameId = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      await textField(s, page, 40, 'ann@example.org', { formField: { name: 'Email' } });
      nameId = await textField(s, page, 240, 'Ann', {});
      target = await answersTable(s, page);
    });
    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 1 answer.');
    expect(columnsOf(db, target).map((c) => c.name)).not.toContain('Name');

    await call(s, 'update_instance', {
      id: nameId,
      x: 40,
      y: 240,
      width: 400,
      height: 120,
      z_index: 1,
      settings: JSON.stringify({ formField: { name: 'Name' } }),
    });
    await s.page.reload();
    await showSheet(s.page);
    const ask =
      'Submitting adds a new column to the answers table: “Name”. Rows already submitted will be blank for it. Press Submit again to continue.';
    await settled(s);
    const writes = () => s.commandNames().filter((n) => n === 'add_column' || n === 'append_row').length;
    const before = writes();
    await submit(s);
    await poll(() => said(s.page)).toContain(`assertive: ${ask}`);
    await settled(s);
    expect(writes()).toBe(before);
    expect(columnsOf(db, target).map((c) => c.name)).not.toContain('Name');
    expect(rowsOf(db, target)).toHaveLength(1);

    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 2 answers.');
    expect((await said(s.page)).filter((t) => t.includes(ask))).toHaveLength(1);
    const rows = rowsOf(db, target);
    expect(rows).toHaveLength(2);
    expect(byName(db, target, rows[1]!)).toMatchObject({ Email: 'ann@example.org', Name: 'Ann' });
    expect(byName(db, target, rows[0]!).Name ?? '').toBe('');
  },
  LOADED_MS,
);

bridgeIt(
  'answers into a new answers document start with a level-3 heading and bold labels',
  async () => {
    const s = sessions.track(await newSession());
    let target = '';
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      await textField(s, page, 40, 'ann@example.org', { formField: { name: 'Email' } });
      await textField(s, page, 240, 'Ann', { formField: { name: 'Name', label: 'Your name' } });
      target = (
        (await call(s, 'create_rich_text_instance', {
          page_id: page,
          x: 480,
          y: 40,
          width: 300,
          height: 300,
          z_index: 1,
          settings: '{"formTarget":{}}',
        })) as { id: string }
      ).id;
      await call(s, 'set_node_settings', {
        node_id: page,
        settings: JSON.stringify({ formDestination: { kind: 'canvas', id: target } }),
      });
    });
    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 2 answers.');
    const [row] = sqliteJson(db, `SELECT data FROM rich_text_instances WHERE instance_id = '${target}'`) as {
      data: string;
    }[];
    expect(jqOn(row!.data, '.content[0] | [.type, .attrs.level]')).toEqual(['heading', 3]);
    const bold = jqOn(
      row!.data,
      '[.. | objects | select(.type == "text" and ((.marks // []) | any(.type == "bold" or .type == "strong"))) | .text]',
    ) as string[];
    expect(bold.some((t) => t.includes('Email'))).toBe(true);
    expect(bold.some((t) => t.includes('Your name'))).toBe(true);
    const plain = (jqOn(row!.data, '[.. | objects | select(.type == "text") | .text]') as string[]).join('\n');
    expect(plain).toContain('ann@example.org');
    expect(plain).toContain('Ann');
  },
  LOADED_MS,
);

bridgeIt(
  'drawing and picture answers go into the table as tokens of hidden canvases holding the answer',
  async () => {
    const s = sessions.track(await newSession());
    let target = '';
    let hash = '';
    const stroke = {
      id: 's1',
      points: [
        { x: 10, y: 10, p: 0.5 },
        { x: 120, y: 60, p: 0.5 },
      ],
      color: '#000000',
      width: 3,
      tool: 'pen',
    };
    const { db } = await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      const sketch = (await call(s, 'create_sketch_instance', {
        page_id: page,
        x: 40,
        y: 40,
        width: 300,
        height: 150,
        z_index: 1,
        settings: JSON.stringify({ formField: { name: 'Drawing' } }),
      })) as { id: string };
      await call(s, 'set_sketch_instance_doc', {
        instance_id: sketch.id,
        data: JSON.stringify({ v: 1, strokes: [stroke] }),
      });
      await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, 120, 80) });
      hash = ((await call(s, 'pick_photo')) as { blob_sha256: string }).blob_sha256;
      await call(s, 'create_instance', {
        page_id: page,
        kind: 'picture',
        source_hash: hash,
        x: 40,
        y: 240,
        width: 120,
        height: 80,
        z_index: 1,
        settings: JSON.stringify({ formField: { name: 'Photo' } }),
      });
      target = await answersTable(s, page);
    });
    await submit(s);
    await poll(() => said(s.page)).toContain('polite: Submitted 2 answers.');
    const [row] = rowsOf(db, target);
    const cells = byName(db, target, row!);
    const sketchId = /^sketch:(.+)$/.exec(cells.Drawing ?? '')?.[1];
    const pictureId = /^picture:(.+)$/.exec(cells.Photo ?? '')?.[1];
    expect(sketchId).toBeDefined();
    expect(pictureId).toBeDefined();
    const kept = sqliteJson(
      db,
      `SELECT id, kind, source_hash, settings FROM canvas_instances WHERE id IN ('${sketchId}', '${pictureId}') ORDER BY kind`,
    ) as { id: string; kind: string; source_hash: string | null; settings: string }[];
    expect(kept.map((k) => [k.kind, jqOn(k.settings, '.hidden')])).toEqual([
      ['picture', true],
      ['sketch', true],
    ]);
    expect(kept[0]!.source_hash).toBe(hash);
    const [drawn] = sqliteJson(db, `SELECT data FROM sketch_instances WHERE instance_id = '${sketchId}'`) as {
      data: string;
    }[];
    expect(jqOn(drawn!.data, '[.strokes[].points | map([.x, .y])]')).toEqual([stroke.points.map((p) => [p.x, p.y])]);
    // The answers table shows both answers as pictures, not as failures.
    await poll(() => s.page.getByRole('img', { name: 'Submitted answer' }).count()).toBe(1);
    await poll(() =>
      s.page.getByRole('img', { name: 'Drawn answer' }).locator('path, polyline, line').count(),
    ).toBeGreaterThanOrEqual(1);
    expect(await s.page.getByText("(couldn't read drawing)").count()).toBe(0);
  },
  LOADED_MS,
);
