// needs: qs_test_bridge
// An answers table shows its answer tokens as thumbnails: six submitted pictures as six images
// whose bytes decode to the stored pictures' sizes, a drawing as its strokes, and the notes for a
// blank drawing and for answers whose canvas is gone.
import { join } from 'node:path';
import { afterAll, expect } from 'vitest';
import { BRIDGE, bridgeCall, bridgeIt, sessionPerTest, stopBrowser, type Session } from './harness';
import { call, canvas, newSession, openSheet, pngFixture, poll, settled } from './canvasSupport';
import { LOADED_MS, place } from './tableSupport';

afterAll(stopBrowser);
const sessions = sessionPerTest();

const SIZES: [number, number][] = [
  [40, 20],
  [41, 21],
  [42, 22],
  [43, 23],
  [44, 24],
  [45, 25],
];

const hidden = JSON.stringify({ hidden: true });

async function hiddenPicture(s: Session, page: string, width: number, height: number): Promise<string> {
  await bridgeCall(s, BRIDGE.dialog, { answer: pngFixture(s.folder, width, height) });
  const hash = ((await call(s, 'pick_photo')) as { blob_sha256: string }).blob_sha256;
  return (
    (await call(s, 'create_instance', {
      ...place(page, 40, 40),
      kind: 'picture',
      source_hash: hash,
      width,
      height,
      settings: hidden,
    })) as { id: string }
  ).id;
}

async function hiddenSketch(s: Session, page: string, strokes: unknown[]): Promise<string> {
  const id = ((await call(s, 'create_sketch_instance', { ...place(page, 40, 40), settings: hidden })) as { id: string })
    .id;
  await call(s, 'set_sketch_instance_doc', { instance_id: id, data: JSON.stringify({ v: 1, strokes }) });
  return id;
}

bridgeIt(
  'an answers table shows six picture answers as six images, a drawing as strokes, and notes for the rest',
  async () => {
    const s = sessions.track(await newSession());
    let target = '';
    const stroke = {
      id: 's1',
      points: [
        { x: 10, y: 10, p: 0.5 },
        { x: 300, y: 140, p: 0.5 },
      ],
      color: '#000000',
      width: 3,
      tool: 'pen',
    };
    await openSheet(s, join(s.folder, 'Atlas.quillstow'), async (page) => {
      target = (
        (await call(s, 'create_blank_form_target', {
          ...place(page, 24, 300),
          width: 600,
          height: 400,
          settings: '{"formTarget":{"ownedByForm":true}}',
        })) as { id: string }
      ).id;
      await call(s, 'add_column', { instance_id: target, name: 'Drawing', type_hint: 'text', position: 0 });
      await call(s, 'add_column', { instance_id: target, name: 'Photo', type_hint: 'text', position: 0 });
      const pictures = [];
      for (const [w, h] of SIZES) pictures.push(await hiddenPicture(s, page, w, h));
      const drawings = [await hiddenSketch(s, page, [stroke]), await hiddenSketch(s, page, []), 'gone-sketch'];
      for (const [i, picture] of pictures.entries()) {
        await call(s, 'insert_row', {
          instance_id: target,
          cells: JSON.stringify({ c0: `picture:${picture}`, c1: i < drawings.length ? `sketch:${drawings[i]}` : '' }),
        });
      }
      await call(s, 'insert_row', {
        instance_id: target,
        cells: JSON.stringify({ c0: 'picture:gone-picture', c1: 'picture:' }),
      });
    });
    const table = canvas(s.page, target);
    const images = table.getByRole('img', { name: 'Submitted answer' });
    await poll(() => images.count()).toBe(6);
    // Every image has decoded its bytes: the six stored sizes, in row order.
    await poll(() =>
      images.evaluateAll((all) =>
        all.map((img) => [(img as HTMLImageElement).naturalWidth, (img as HTMLImageElement).naturalHeight]),
      ),
    ).toEqual(SIZES);
    await poll(() => table.getByRole('img', { name: 'Drawn answer' }).locator('path').count()).toBe(1);
    await poll(() => table.getByText('(blank drawing)', { exact: true }).count()).toBe(1);
    await poll(() => table.getByText('(drawing not found)', { exact: true }).count()).toBe(2);
    await settled(s);
    expect(await table.getByText("(couldn't read drawing)").count()).toBe(0);
    // A text that is not a token ("picture:" has no id) is shown as it is.
    expect(await table.getByText('picture:', { exact: true }).count()).toBe(1);
    expect(s.problems).toEqual([]);
  },
  LOADED_MS,
);
