// Block-by-block geometry against the flat placement list it must agree with, the word around a
// position, and the scrolling that keeps the caret in view and follows a drag outside the view.
import { describe, expect, it } from 'vitest';
import { BlockLayoutCache, layoutDocument } from '../../src/lib/richtext/layout/lineLayout';
import { caretRect, hitTest, selectionRects } from '../../src/lib/richtext/layout/placementGeometry';
import { drawnGeometry, wordRange } from '../../src/lib/richtext/layout/geometry';
import { dragScroll, dragStep, revealCaret } from '../../src/lib/richtext/layout/caretScroll';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';

const measure = (text: string) => text.length * 8;
const t = (text: string) => ({ type: 'text', text });
const P = (...content: unknown[]) => ({ type: 'paragraph', content });
const list = (...items: unknown[]) => ({
  type: 'bullet_list',
  content: items.map((c) => ({ type: 'list_item', content: [c] })),
});
const docOf = (...blocks: unknown[]) => schema.nodeFromJSON({ type: 'doc', content: blocks });

function geometryOf(
  doc: ReturnType<typeof docOf>,
  covered = [] as { x: number; y: number; width: number; height: number }[],
) {
  const layout = layoutDocument(
    { doc, covered, width: 120, height: 50, lineHeight: 24, gutter: 5, cacheKey: 'k', measure },
    new BlockLayoutCache(),
  );
  return { layout, g: drawnGeometry(doc, layout, 24, measure) };
}

describe('geometry by blocks', () => {
  const doc = docOf(
    P(t('alpha beta gamma delta epsilon')),
    P(),
    list(P(t('one two')), P(t('three'))),
    { type: 'heading', attrs: { level: 1 }, content: [t('Big title here')] },
    P(t('x_y z')),
  );
  const { layout, g } = geometryOf(doc, [{ x: 40, y: 30, width: 30, height: 40 }]);
  const flat = layout.placements;

  it('gives the same caret, selection and hits as the flat placement list', () => {
    const positions: number[] = [];
    doc.descendants((n, pos) => {
      if (n.isTextblock) for (let p = pos + 1; p <= pos + n.nodeSize - 1; p++) positions.push(p);
      return true;
    });
    for (const p of positions) expect(g.caret(p), `caret ${p}`).toEqual(caretRect(flat, p, 24, measure));
    for (const [a, b] of [
      [1, 40],
      [3, 9],
      [30, 45],
      [1, doc.content.size - 1],
    ] as const)
      expect(g.selection(a, b)).toEqual(selectionRects(flat, a, b, measure));
    for (let y = -10; y < layout.textHeight + 30; y += 7)
      for (const x of [-5, 0, 13, 61, 119, 200]) expect(g.hit(x, y), `${x},${y}`).toBe(hitTest(flat, x, y, measure));
  });

  it('limits the selection to blocks within a vertical window and finds the placement under a point', () => {
    const all = g.selection(1, doc.content.size - 1);
    const first = layout.blocks[0]!;
    expect(g.selection(1, doc.content.size - 1, first.top + first.bottom, Infinity)).toEqual(
      all.filter((r) => r.y >= first.top + first.bottom),
    );
    const brick = flat.find((p) => p.text === 'beta')!;
    expect(g.placementAt(brick.x + 1, brick.y + 1)).toMatchObject({ text: 'beta', from: brick.from });
    expect(g.placementAt(brick.x + brick.width, brick.y + 1)?.text).not.toBe('beta');
    expect(g.placementAt(1000, 1000)).toBeNull();
  });

  it('answers the top-left caret and no hit for an empty layout', () => {
    const empty = drawnGeometry(
      docOf(),
      layoutDocument(
        { doc: docOf(), covered: [], width: 100, height: 10, lineHeight: 20, gutter: 5, cacheKey: 'k', measure },
        new BlockLayoutCache(),
      ),
      20,
      measure,
    );
    expect(empty.caret(0)).toEqual({ x: 0, y: 0, width: 0, height: 20 });
    expect(empty.hit(5, 5)).toBeNull();
  });
});

describe('word around a position', () => {
  const doc = docOf(P(t('say hello_world2 now, ok')), P(t('!!')));
  it.each([
    [1, 'say'],
    [3, 'say'],
    [6, 'hello_world2'],
    [17, 'hello_world2'],
    [20, 'now'],
    [22, ''],
    [27, ''],
  ])('at %i selects %j', (pos, word) => {
    const r = wordRange(doc, pos);
    expect(doc.textBetween(r.from, r.to)).toBe(word);
    expect(r.from <= pos && pos <= r.to).toBe(true);
  });
});

describe('scrolling after the caret', () => {
  const view = { top: 100, left: 0, width: 200, height: 100, maxTop: 1000, maxLeft: 50 };
  it.each([
    ['inside stays', { x: 10, y: 140, width: 0, height: 20 }, { top: 100, left: 0 }],
    ['half a line below the caret line', { x: 10, y: 190, width: 0, height: 20 }, { top: 120, left: 0 }],
    ['half a line above the caret line', { x: 10, y: 100, width: 0, height: 20 }, { top: 90, left: 0 }],
    ['clamped at the top', { x: 10, y: 2, width: 0, height: 20 }, { top: 0, left: 0 }],
    ['clamped at the end', { x: 10, y: 1200, width: 0, height: 20 }, { top: 1000, left: 0 }],
    ['the caret and its margin on the right', { x: 210, y: 140, width: 0, height: 20 }, { top: 100, left: 12 }],
    ['horizontal clamp', { x: 400, y: 140, width: 0, height: 20 }, { top: 100, left: 50 }],
  ])('%s', (_, caret, expected) => {
    expect(revealCaret(caret, view, 20, 2)).toEqual(expected);
  });

  it.each([
    [0, 0],
    [1, 1],
    [-1, -1],
    [10, 5],
    [-30, -15],
    [48, 24],
    [500, 24],
    [-500, -24],
  ])('a pointer %i px outside scrolls %i px a frame', (d, step) => {
    expect(dragStep(d)).toBe(step);
  });

  it('scrolls each axis by its own distance outside the view', () => {
    expect(dragScroll(50, 330, { left: 0, top: 0, right: 100, bottom: 300 })).toEqual({ dx: 0, dy: 15 });
    expect(dragScroll(-4, -100, { left: 0, top: 0, right: 100, bottom: 300 })).toEqual({ dx: -2, dy: -24 });
  });
});
