// Laying out an edited document again through the cache of the previous layout gives exactly what a
// layout from nothing gives: edits made as the editor makes them (unchanged blocks stay the same node
// objects), in the middle, at both ends, across list numbering, changing a block's height, and with a
// covered region the blocks below an edit move into or out of.
import { describe, expect, it } from 'vitest';
import type { Node as PMNode } from 'prosemirror-model';
import { Transform } from 'prosemirror-transform';
import { BlockLayoutCache, layoutDocument, type LayoutResult } from '../../src/lib/richtext/layout/lineLayout';
import type { Rect } from '../../src/lib/richtext/layout/brickPlacement';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';

const measure = (text: string) => text.length * 8;
const P = (text: string) => ({ type: 'paragraph', content: text === '' ? [] : [{ type: 'text', text }] });
const item = (text: string) => ({ type: 'list_item', content: [P(text)] });
const base = schema.nodeFromJSON({
  type: 'doc',
  content: [
    P('first words of the page'),
    { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: 'A heading' }] },
    ...Array.from({ length: 12 }, (_, k) => P(`paragraph ${k} with a few words that wrap`)),
    { type: 'ordered_list', attrs: { order: 3 }, content: [item('one'), item('two'), item('three')] },
    P(''),
    {
      type: 'bullet_list',
      content: [
        item('dot'),
        { type: 'list_item', content: [P('outer'), { type: 'bullet_list', content: [item('inner')] }] },
      ],
    },
    ...Array.from({ length: 8 }, (_, k) => P(`tail ${k} text`)),
  ],
});

/** The position just inside the end of the n-th child's first text block. */
function endOfChild(doc: PMNode, n: number): number {
  let pos = 0;
  for (let k = 0; k < n; k++) pos += doc.child(k).nodeSize;
  let inner = pos;
  let node = doc.child(n);
  while (!node.isTextblock) ((inner += 1), (node = node.firstChild!));
  return inner + 1 + node.content.size;
}

type Edit = (doc: PMNode) => PMNode;
const typed =
  (n: number, text: string): Edit =>
  (doc) =>
    new Transform(doc).insert(endOfChild(doc, n), schema.text(text)).doc;
const deleted =
  (n: number): Edit =>
  (doc) => {
    let pos = 0;
    for (let k = 0; k < n; k++) pos += doc.child(k).nodeSize;
    return new Transform(doc).delete(pos, pos + doc.child(n).nodeSize).doc;
  };
const inserted =
  (n: number, text: string): Edit =>
  (doc) => {
    let pos = 0;
    for (let k = 0; k < n; k++) pos += doc.child(k).nodeSize;
    return new Transform(doc).insert(pos, schema.nodeFromJSON(P(text))).doc;
  };
const listItemAdded: Edit = (doc) => {
  const at = doc.childCount - 11; // the ordered list
  let pos = 0;
  for (let k = 0; k < at; k++) pos += doc.child(k).nodeSize;
  return new Transform(doc).insert(pos + 1, schema.nodeFromJSON(item('zero'))).doc;
};

/** A layout in document coordinates, with nothing of how it was reached. */
function shape(r: LayoutResult) {
  return {
    blocks: r.blocks.map((b) => ({
      top: b.top,
      bottom: b.bottom,
      from: b.from,
      to: b.to,
      placements: b.placements.map((p) => [
        p.text,
        p.x,
        p.y + b.top,
        p.from + b.posOffset,
        p.to + b.posOffset,
        p.width,
        p.height,
      ]),
    })),
    markers: r.markers,
    placements: r.placements,
    textHeight: r.textHeight,
    textWidth: r.textWidth,
    contentHeight: r.contentHeight,
  };
}

const input = (doc: PMNode, covered: Rect[]) => ({
  doc,
  covered,
  width: 220,
  height: 100,
  lineHeight: 24,
  gutter: 5,
  cacheKey: 'k',
  measure,
});

const edits: [string, Edit[]][] = [
  ['nothing changed', [(d) => d]],
  ['a character typed in the middle', [typed(6, 'x')]],
  ['words typed that make the block a line taller', [typed(6, ' and more words to wrap onto another line')]],
  ['a paragraph deleted', [deleted(4)]],
  ['a paragraph inserted at the start', [inserted(0, 'new start')]],
  [
    'a paragraph added at the end',
    [(d) => new Transform(d).insert(d.content.size, schema.nodeFromJSON(P('the end'))).doc],
  ],
  ['the last block edited', [(d) => typed(d.childCount - 1, 'z')(d)]],
  ['an item added to a numbered list', [listItemAdded]],
  ['typing into an empty paragraph', [(d) => typed(d.childCount - 10, 'filled')(d)]],
  [
    'a run of edits one after another',
    [
      typed(2, 'a'),
      typed(2, ' longer words that wrap the line'),
      deleted(3),
      inserted(5, 'x y z'),
      typed(0, '!'),
      deleted(0),
    ],
  ],
];
const coverings: [string, Rect[]][] = [
  ['uncovered', []],
  ['with a covered region lower down', [{ x: 60, y: 300, width: 80, height: 60 }]],
  ['with a covered region at the top', [{ x: 0, y: 0, width: 100, height: 30 }]],
];

describe('a layout through the previous one', () => {
  for (const [covering, covered] of coverings) {
    it.each(edits)(`%s, ${covering}`, (_name, steps) => {
      const cache = new BlockLayoutCache();
      let doc = base;
      layoutDocument(input(doc, covered), cache);
      for (const step of steps) {
        doc = step(doc);
        const again = layoutDocument(input(doc, covered), cache);
        const fresh = layoutDocument(input(doc, covered), new BlockLayoutCache());
        expect(shape(again)).toEqual(shape(fresh));
      }
    });
  }

  it('keeps the blocks above an edit and places only the edited one', () => {
    const cache = new BlockLayoutCache();
    const before = layoutDocument(input(base, []), cache);
    const after = layoutDocument(input(typed(6, 'x')(base), []), cache);
    expect(after.stats).toEqual({ blocksLaidOut: 1, blocksReused: before.blocks.length - 1 });
    for (let k = 0; k < 6; k++) expect(after.blocks[k]).toBe(before.blocks[k]);
  });

  it('places the blocks around a covered region changed in place since the last layout', () => {
    const cache = new BlockLayoutCache();
    const covered: Rect[] = [{ x: 0, y: 0, width: 60, height: 40 }];
    layoutDocument(input(base, covered), cache);
    covered[0] = { x: 0, y: 200, width: 120, height: 80 };
    const doc = typed(6, 'x')(base);
    expect(shape(layoutDocument(input(doc, covered), cache))).toEqual(
      shape(layoutDocument(input(doc, covered), new BlockLayoutCache())),
    );
  });

  it('places everything again after a change of width or of the cache key', () => {
    const cache = new BlockLayoutCache();
    layoutDocument(input(base, []), cache);
    const narrower = layoutDocument({ ...input(base, []), width: 180 }, cache);
    expect(shape(narrower)).toEqual(shape(layoutDocument({ ...input(base, []), width: 180 }, new BlockLayoutCache())));
    const rekeyed = layoutDocument({ ...input(base, []), width: 180, cacheKey: 'fonts-2' }, cache);
    expect(rekeyed.stats.blocksReused).toBe(0);
  });
});
