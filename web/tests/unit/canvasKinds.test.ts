// The canvas kind table: the kinds are the generated map's union (a table that leaves one out does
// not type-check), and a kind the page does not know, even one named like an object's own
// property, has no row.
import { describe, expect, it } from 'vitest';
import { CANVAS_KINDS, kindRow, type CanvasKind, type KindDescriptor } from '../../src/lib/canvas/canvasKinds';

describe('the canvas kind table', () => {
  it('is keyed by the native kinds, so a table without one fails the type check', () => {
    const { spreadsheet: _left, ...fewer } = CANVAS_KINDS;
    // @ts-expect-error the spreadsheet row is missing
    const incomplete: Record<CanvasKind, KindDescriptor> = fewer;
    expect(Object.keys(incomplete)).not.toContain('spreadsheet');
  });

  it.each([
    ['spreadsheet', CANVAS_KINDS.spreadsheet],
    ['rich_text', CANVAS_KINDS.rich_text],
    ['hologram', undefined],
    ['constructor', undefined],
    ['toString', undefined],
    ['__proto__', undefined],
    ['', undefined],
  ])('kindRow(%j)', (kind, row) => {
    expect(kindRow(kind)).toBe(row);
  });
});
