// The text line layout with a fixed measure of 8 px per character: glued numbers, ranked breaks,
// covered areas splitting bands, overflow, justify, list numbers, the block cache, and the hit test
// coming back to the position of every caret.
import { describe, expect, it } from 'vitest';
import { documentBricks, textBreaks, segmentBricksWithGlue } from '../../src/lib/richtext/layout/bricks';
import { BAND_CAP_TEXT, type Rect } from '../../src/lib/richtext/layout/brickPlacement';
import { BlockLayoutCache, layoutDocument } from '../../src/lib/richtext/layout/lineLayout';
import { caretRect, hitTest } from '../../src/lib/richtext/layout/placementGeometry';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';

const measure = (text: string) => text.length * 8;
const t = (text: string, marks?: unknown[]) => (marks ? { type: 'text', text, marks } : { type: 'text', text });
const P = (text: string, align = 'left') => ({
  type: 'paragraph',
  attrs: { align },
  content: text === '' ? [] : [t(text)],
});
const docOf = (...blocks: unknown[]) => schema.nodeFromJSON({ type: 'doc', content: blocks });

function lay(blocks: unknown[], width: number, covered: Rect[] = [], cache = new BlockLayoutCache()) {
  return layoutDocument(
    { doc: docOf(...blocks), covered, width, height: 100, lineHeight: 24, gutter: 5, cacheKey: 'k', measure },
    cache,
  );
}
/** The text of each line, lines told apart by their y, pieces in one line by x. */
function lines(result: ReturnType<typeof lay>): string[] {
  const byY = new Map<number, { x: number; text: string }[]>();
  for (const p of result.placements) byY.set(p.y, [...(byY.get(p.y) ?? []), { x: p.x, text: p.text }]);
  return [...byY.keys()]
    .sort((a, b) => a - b)
    .map((y) =>
      byY
        .get(y)!
        .sort((a, b) => a.x - b.x)
        .map((p) => p.text)
        .join(''),
    );
}
const pieces = (text: string) => segmentBricksWithGlue(text, textBreaks(text)).map((b) => text.slice(b.start, b.end));

describe('bricks', () => {
  it.each([
    ['a grouped amount with its currency', 'pay $1,234.50 now', ['pay', ' ', '$1,234.50', ' ', 'now']],
    ['a signed percentage', 'up -12.5% today', ['up', ' ', '-12.5%', ' ', 'today']],
    ['a version is cut after its dots', 'v 1.2.3', ['v', ' ', '1', '.', '2', '.', '3']],
    ['camel case', 'camelCaseWord', ['camel', 'Case', 'Word']],
  ])('%s', (_name, text, expected) => expect(pieces(text)).toEqual(expected));

  it('ranks a path break above a camel break', () => {
    const r = textBreaks('src/fooBar').rank;
    expect(r[4]).toBe(3);
    expect(r[7]).toBe(1);
  });
});

describe('placing', () => {
  it('keeps a glued number on one line', () => {
    expect(lines(lay([P('ab $1,234.50')], 10 * 8))).toEqual(['ab', '$1,234.50']);
  });
  it('breaks a path after a slash rather than inside a word', () => {
    expect(lines(lay([P('x/usr/local/binary')], 15 * 8))).toEqual(['x/usr/local/', 'binary']);
    // A white-space break on the line ranks above every path break on it.
    expect(lines(lay([P('see /usr/local/binary')], 15 * 8))).toEqual(['see', '/usr/local/', 'binary']);
  });
  it('breaks camel case only when nothing better fits', () => {
    expect(lines(lay([P('a longCamelName')], 12 * 8))).toEqual(['a', 'longCamelName'.slice(0, 9), 'Name']);
    expect(lines(lay([P('ab cd ef')], 6 * 8))).toEqual(['ab cd', 'ef']);
  });
  it('splits lines beside a covered area into two segments with the gutter, and uses the full width below', () => {
    const covered = [{ x: 80, y: 0, width: 40, height: 48 }];
    const result = lay(
      [P('aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm nnn ooo ppp qqq rrr sss ttt')],
      200,
      covered,
    );
    const first = result.placements.filter((p) => p.y === 0 && p.kind !== 'space');
    expect(first.map((p) => [p.text, p.x])).toEqual([
      ['aaa', 0],
      ['bbb', 32],
      ['ccc', 125],
      ['ddd', 157],
    ]);
    for (const p of result.placements) {
      const intersects = p.y < 48 && p.y + p.height > 0 && p.x < 120 + 5 && p.x + p.width > 80 - 5;
      expect(intersects, `${p.text} at ${p.x},${p.y}`).toBe(false);
    }
    const below = result.placements.filter((p) => p.y >= 48);
    expect(Math.max(...below.map((p) => p.x + p.width))).toBeGreaterThan(120);
  });
  it('gives up past the band limit when nothing can ever be placed', () => {
    expect(() => lay([P('word')], 100, [{ x: 0, y: 0, width: 100, height: 1e9 }])).toThrow(BAND_CAP_TEXT);
  });
  it('places a word wider than the column alone, marked overflow', () => {
    const result = lay([P('ab abcdefghijkl cd')], 6 * 8);
    expect(lines(result)).toEqual(['ab', 'abcdefghijkl', 'cd']);
    expect(result.placements.filter((p) => p.overflow).map((p) => p.text)).toEqual(['abcdefghijkl']);
  });
  it('justifies every line but the last of a block', () => {
    const result = lay([P('aa bb cc dd ee ff', 'justify')], 9 * 8 + 4);
    const rightEdge = (y: number) => Math.max(...result.placements.filter((p) => p.y === y).map((p) => p.x + p.width));
    expect(rightEdge(0)).toBe(9 * 8 + 4);
    const lastY = Math.max(...result.placements.map((p) => p.y));
    expect(rightEdge(lastY)).toBeLessThan(9 * 8 + 4);
  });
  it('numbers ordered lists from their order, and from 1 when it is not whole', () => {
    const list = (order: number) => ({
      type: 'ordered_list',
      attrs: { order },
      content: ['x', 'y'].map((w) => ({ type: 'list_item', content: [P(w)] })),
    });
    expect(lay([list(5)], 200).markers.map((m) => m.text)).toEqual(['5.', '6.']);
    expect(
      documentBricks(docOf(list(2.5)))
        .filter((b) => b.blockStart)
        .map((b) => b.blockStart!.marker),
    ).toEqual(['1.', '2.']);
  });
  it('lays out again only the block that changed', () => {
    const cache = new BlockLayoutCache();
    const blocks = [P('one two'), P('three four'), P('five')];
    expect(lay(blocks, 200, [], cache).stats).toEqual({ blocksLaidOut: 3, blocksReused: 0 });
    const again = lay([P('one two'), P('three fourX'), P('five')], 200, [], cache);
    expect(again.stats).toEqual({ blocksLaidOut: 1, blocksReused: 2 });
    expect(again.placements.at(-1)!.from).toBe(docOf(P('one two'), P('three fourX'), P('five')).content.size - 5);
  });
});

describe('caret and hit test', () => {
  const samples = [
    [
      P('Hello wide world of text'),
      P(''),
      { type: 'bullet_list', content: [{ type: 'list_item', content: [P('item one two')] }] },
    ],
    [
      P('pay $1,234.50 now at src/fooBar', 'center'),
      { type: 'heading', attrs: { level: 1 }, content: [t('Big'), { type: 'numFmt', attrs: { raw: '12' } }, t('end')] },
    ],
  ];
  it.each(samples.map((s, k) => [k, s] as const))(
    'sample %i: the hit at the centre of each caret gives its position back',
    (_k, blocks) => {
      const doc = docOf(...blocks);
      const result = lay(blocks, 11 * 8, [{ x: 40, y: 0, width: 16, height: 30 }]);
      doc.descendants((node, pos) => {
        if (!node.isTextblock) return true;
        for (let p = pos + 1; p <= pos + 1 + node.content.size; p++) {
          const caret = caretRect(result.placements, p, 24, measure);
          expect(hitTest(result.placements, caret.x, caret.y + caret.height / 2, measure), `position ${p}`).toBe(p);
        }
        return false;
      });
    },
  );
});
