// Which pieces of a layout are drawn: the window of one view height around the visible part, no
// space bricks, highlights and selection, and link decoration in both link highlighting modes.
import { describe, expect, it } from 'vitest';
import { BlockLayoutCache, layoutDocument } from '../../src/lib/richtext/layout/lineLayout';
import { selectionRects } from '../../src/lib/richtext/layout/placementGeometry';
import { drawnPieces } from '../../src/lib/richtext/layout/drawing';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';

const measure = (text: string) => text.length * 8;
const P = (...content: unknown[]) => ({ type: 'paragraph', content });
const t = (text: string, marks?: unknown[]) => (marks ? { type: 'text', text, marks } : { type: 'text', text });
const lay = (...blocks: unknown[]) =>
  layoutDocument(
    {
      doc: schema.nodeFromJSON({ type: 'doc', content: blocks }),
      covered: [],
      width: 400,
      height: 100,
      lineHeight: 24,
      gutter: 5,
      cacheKey: 'k',
      measure,
    },
    new BlockLayoutCache(),
  );

describe('drawn pieces', () => {
  it('draws only the lines within one view height above and below the visible part', () => {
    const layout = lay(...Array.from({ length: 200 }, (_, i) => P(t(`line ${i}`))));
    const lineH = layout.blocks[0]!.bottom;
    const scrollTop = 100 * lineH;
    const drawn = drawnPieces(layout, { scrollTop, viewHeight: 10 * lineH });
    const shown = new Set(drawn.bricks.filter((b) => b.text !== 'line').map((b) => Number(b.text)));
    // Visible: lines 100..109; one view height each side: 90..119.
    expect([...shown].sort((a, b) => a - b)).toEqual(Array.from({ length: 30 }, (_, i) => 90 + i));
    expect(drawn.bricks.every((b) => b.text.trim() !== '')).toBe(true);
    const top = drawnPieces(layout, { scrollTop: 0, viewHeight: 2 * lineH });
    expect(top.bricks.map((b) => b.text).join('|')).toBe('line|0|line|1|line|2|line|3');
  });

  it.each([0, 37, 500, 1234, 2400, 5000])(
    'draws exactly the pieces of blocks of mixed heights that reach into the band, scrolled to %i',
    (scrollTop) => {
      const blocks = Array.from({ length: 60 }, (_, i) =>
        i % 5 === 0
          ? { type: 'heading', attrs: { level: 1 + (i % 3) }, content: [t(`title ${i}`)] }
          : P(t(Array.from({ length: 1 + (i % 7) * 4 }, (_, w) => `w${i}x${w}`).join(' '))),
      );
      const layout = lay(...blocks);
      const view = 300;
      const expected = layout.placements
        .filter(
          (p) => p.kind !== 'space' && p.text !== '' && p.y + p.height > scrollTop - view && p.y < scrollTop + 2 * view,
        )
        .map((p) => `${p.text}@${p.x},${p.y}`);
      const drawn = drawnPieces(layout, { scrollTop, viewHeight: view }).bricks.map((b) => `${b.text}@${b.x},${b.y}`);
      expect(drawn).toEqual(expected);
    },
  );

  it('draws highlights, the selection and the link decoration of each mode', () => {
    const link = [{ type: 'link', attrs: { href: 'https://example.com' } }];
    const layout = lay(
      P(
        t('see '),
        t('here', link),
        t(' and '),
        t('marked', [{ type: 'highlight', attrs: { color: '#ffee00' } }]),
        t(' gone', [{ type: 'strike' }]),
      ),
    );
    const selection = selectionRects(layout.placements, 2, 4, measure);
    const always = drawnPieces(layout, { scrollTop: 0, viewHeight: 100, selection });
    const brick = (d: typeof always, text: string) => d.bricks.find((b) => b.text === text)!;
    expect(brick(always, 'here')).toMatchObject({ link: true, underline: true });
    expect(brick(always, 'gone')).toMatchObject({ strike: true, underline: false });
    expect(always.highlights).toEqual([
      { kind: 'highlight', x: 8 * 'see here and '.length, y: 0, width: 48, height: 24, color: '#ffee00' },
    ]);
    expect(always.selection).toEqual([{ kind: 'selection', x: 8, y: 0, width: 16, height: 24, color: null }]);

    const idle = drawnPieces(layout, { scrollTop: 0, viewHeight: 100, hoverMode: true, hovered: null });
    expect(brick(idle, 'here')).toMatchObject({ link: true, underline: false });
    expect(idle.highlights.some((h) => h.kind === 'hover')).toBe(false);
    const hovering = drawnPieces(layout, {
      scrollTop: 0,
      viewHeight: 100,
      hoverMode: true,
      hovered: { from: 5, to: 9 },
    });
    expect(brick(hovering, 'here').underline).toBe(true);
    expect(hovering.highlights.filter((h) => h.kind === 'hover')).toEqual([
      { kind: 'hover', x: 32, y: 0, width: 32, height: 24, color: null },
    ]);
  });
});
