// Frame, stacking, layout and page-action maths, case by case.
import { describe, expect, it } from 'vitest';
import {
  moveRect,
  outwardZone,
  pressDecision,
  resizeRect,
  selectionFrameStyle,
  zoneAt,
  archivedBadge,
} from '../../src/lib/canvas/frameGeometry';
import {
  arrangeMinors,
  compositeLayer,
  layerLabel,
  layerTarget,
  majorChange,
  parseLayerText,
  positionHint,
  type LayerEntry,
} from '../../src/lib/canvas/stacking';
import {
  boundingBox,
  bringOnPage,
  captionRect,
  frameAppearanceSetting,
  layoutBlocks,
  newCanvasPlacement,
  readFrameAppearance,
  revealMarker,
  visibilityOf,
} from '../../src/lib/canvas/layoutMaths';
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';

describe('zones', () => {
  const cases: [number, number, number, number, string][] = [
    [3, 3, 20, 20, 'nw'],
    [6, 6, 20, 20, 'n'],
    [200, 4, 400, 300, 'n'],
    [100, 4, 400, 300, 'edge-move'],
    [249, 4, 400, 300, 'n'],
    [251, 4, 400, 300, 'edge-move'],
    [396, 296, 400, 300, 'se'],
    [396, 150, 400, 300, 'e'],
    [200, 150, 400, 300, 'interior'],
    [5, 5, 0, 10, 'interior'],
  ];
  it.each(cases)('(%d, %d) in %d × %d is %s', (x, y, w, h, zone) => expect(zoneAt(x, y, w, h)).toBe(zone));

  it('the outward band clamps onto the border, interior points becoming their quadrant corner', () => {
    expect(outwardZone(-3, 150, 400, 300, 6)).toBe('w');
    expect(outwardZone(-3, 40, 400, 300, 6)).toBe('edge-move');
    expect(outwardZone(-7, 150, 400, 300, 6)).toBeNull();
    expect(outwardZone(10, 10, 400, 300, 6)).toBeNull();
    expect(selectionFrameStyle('bold').extent).toBe(13);
    expect(selectionFrameStyle('loud').extent).toBe(6);
  });

  it('decides presses', () => {
    expect(pressDecision('nw', { fillMode: true, behavior: 'move-always', selected: true })).toBe('none');
    expect(pressDecision('interior', { fillMode: true, behavior: 'move-always', selected: true })).toBe('content');
    expect(pressDecision('e', { fillMode: false, behavior: 'content-when-selected', selected: true })).toBe('resize');
    expect(pressDecision('interior', { fillMode: false, behavior: 'content-when-selected', selected: true })).toBe(
      'content',
    );
    expect(pressDecision('interior', { fillMode: false, behavior: 'content-when-selected', selected: false })).toBe(
      'move-or-select',
    );
    expect(pressDecision('interior', { fillMode: false, behavior: 'pan-when-selected', selected: true })).toBe('pan');
  });
});

describe('resizing and moving', () => {
  const r = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
  const cases: [string, ReturnType<typeof r>, string, number, number, 'box' | 'scale', ReturnType<typeof r>][] = [
    ['scale se keeps the aspect', r(0, 0, 200, 100), 'se', 100, 10, 'scale', r(0, 0, 300, 150)],
    ['w edge clamps at the page edge', r(50, 0, 100, 80), 'w', -80, 0, 'box', r(0, 0, 150, 80)],
    ['nothing below 4', r(10, 10, 50, 50), 'se', -100, -100, 'box', r(10, 10, 4, 4)],
    ['scale nw shrinks both to fit the page', r(20, 10, 200, 100), 'nw', -100, -50, 'scale', r(0, 0, 220, 110)],
    ['edge-move changes nothing', r(5, 5, 50, 50), 'edge-move', 30, 30, 'box', r(5, 5, 50, 50)],
    ['n moves the top', r(0, 50, 100, 100), 'n', 0, 20, 'box', r(0, 70, 100, 80)],
  ];
  it.each(cases)('%s', (_name, start, zone, dx, dy, mode, want) => {
    expect(resizeRect(start, zone as never, dx, dy, mode)).toEqual(want);
  });
  it('a move never passes the left or top edge', () =>
    expect(moveRect(r(10, 10, 5, 5), -50, 3)).toEqual(r(0, 13, 5, 5)));
});

describe('stacking', () => {
  const e = (id: string, major: number, minor: number): LayerEntry => ({ id, major, minor });
  const layer = [e('a', 1, 0), e('b', 1, 2), e('c', 1, 5), e('x', 0, 0)];

  it('front hands the layer minors round: 0 → 5, 2 → 0, 5 → 2', () => {
    expect(Object.fromEntries(arrangeMinors(layer, new Set(['a']), 'front'))).toEqual({ a: 5, b: 0, c: 2 });
  });
  it('forward on the frontmost and backward on the backmost write nothing', () => {
    expect(arrangeMinors(layer, new Set(['c']), 'forward').size).toBe(0);
    expect(arrangeMinors(layer, new Set(['a']), 'backward').size).toBe(0);
  });
  it('forward moves one step, members in different majors stay in their own layer', () => {
    expect(Object.fromEntries(arrangeMinors(layer, new Set(['a']), 'forward'))).toEqual({ a: 2, b: 0 });
    expect(Object.fromEntries(arrangeMinors([...layer, e('y', 0, 1)], new Set(['x', 'b']), 'back'))).toEqual({
      a: 2,
      b: 0,
    });
  });
  it('changeMajor and setLayer search the nearest free minor', () => {
    const target = [e('m', 0, 3), e('p', 1, 2), e('q', 1, 3), e('r', 1, 4)];
    expect(majorChange(target, 'm', 1)).toEqual(e('m', 1, 5));
    expect(majorChange(target, 'm', -1)).toBeNull();
    const twelve = [e('m', 0, 0), e('p', 12, 3), e('q', 12, 7)];
    expect(layerTarget(twelve, 'm', 12, null)).toEqual(e('m', 12, 8));
    expect(layerTarget(twelve, 'm', 12, 3)).toEqual(e('m', 12, 4));
    expect(layerTarget([...twelve, e('r', 12, 4)], 'm', 12, 3)).toEqual(e('m', 12, 2));
    expect(layerTarget(twelve, 'p', 12, 3)).toBeNull();
  });
  it('labels pad the minor to the layer', () => {
    expect(layerLabel(e('a', 4, 7), [e('a', 4, 7), e('b', 4, 12)])).toBe('4.07');
    expect(layerLabel(e('a', 12, 3), [e('a', 12, 3), e('b', 12, 15)])).toBe('12.03');
    expect(layerLabel(e('a', 12, 3), [e('a', 12, 3), e('b', 12, 7)])).toBe('12.3');
  });
  it('parses layer text', () => {
    expect(parseLayerText(' 12.3 ')).toEqual({ major: 12, minor: 3 });
    expect(parseLayerText('12')).toEqual({ major: 12, minor: null });
    expect(parseLayerText('12.3.4')).toBeNull();
    expect(parseLayerText('-1')).toBeNull();
    expect(parseLayerText('1.')).toBeNull();
  });
  it('composite values and hints', () => {
    expect(compositeLayer(-2, 5)).toBe(5);
    expect(compositeLayer(3.9, 1500)).toBe(3999);
    expect(positionHint([e('a', 1, 0), e('b', 0, 9)], 'a')).toBe('front');
    expect(positionHint([e('a', 1, 0)], 'a')).toBeNull();
  });
});

describe('layout mode and auto-layout', () => {
  const dto = (x: number, y: number, width: number, height: number, settings = '{}') =>
    ({ id: 'i', x, y, width, height, settings }) as InstanceDto;
  it('visibility classes, first match wins', () => {
    expect(visibilityOf(dto(-500, 10, 300, 100, '{"hidden":true}'), 800, 600)).toBe('hidden');
    expect(visibilityOf(dto(-500, 10, 300, 100), 800, 600)).toBe('off-sheet');
    expect(visibilityOf(dto(800, 10, 300, 100), 800, 600)).toBe('off-sheet');
    expect(visibilityOf(dto(10, 10, 300, 20), 800, 600)).toBe('tiny');
    expect(visibilityOf(dto(10, 10, 300, 200), 800, 600)).toBe('ok');
    expect(revealMarker(dto(-500, 10, 300, 100), 800, 600)).toEqual({ edge: 'left', offset: 10 });
    expect(bringOnPage(dto(-500, 10, 300, 100), 800, 600)).toEqual({ x: 0, y: 10 });
  });
  it('grid of five on 960 px: three columns of 293.3', () => {
    const blocks = [1, 2, 3, 4, 5].map((k) => ({ id: `b${k}`, x: k * 10, y: 0, width: 100, height: 100 + k }));
    const out = layoutBlocks('grid', blocks, 960);
    const cell = (912 - 32) / 3;
    expect(Math.round(cell)).toBe(293);
    expect(out.get('b1')).toEqual({ x: 24, y: 24, width: cell, height: 105 });
    expect(out.get('b4')).toEqual({ x: 24, y: 24 + 105 + 16, width: cell, height: 105 });
    expect(out.get('b3')!.x).toBeCloseTo(24 + 2 * (cell + 16));
  });
  it('rows, columns, tight and tidy', () => {
    const blocks = [
      { id: 'a', x: 0, y: 0, width: 500, height: 100 },
      { id: 'b', x: 0, y: 200, width: 500, height: 0 },
    ];
    expect([...layoutBlocks('rows', blocks, 960).values()]).toEqual([
      { x: 24, y: 24, width: 912, height: 100 },
      { x: 24, y: 140, width: 912, height: 80 },
    ]);
    expect([...layoutBlocks('tight', blocks, 960).values()][1]).toEqual({ x: 24, y: 124, width: 500, height: 80 });
    expect([...layoutBlocks('columns', blocks, 960).values()][1]).toEqual({
      x: 24 + 448 + 16,
      y: 24,
      width: 448,
      height: 80,
    });
    expect([...layoutBlocks('tidy', blocks, 960).values()]).toEqual([
      { x: 24, y: 24, width: 500, height: 100 },
      { x: 24, y: 140, width: 500, height: 80 },
    ]);
    expect(
      boundingBox([
        { x: 10, y: 20, width: 5, height: 5 },
        { x: 0, y: 30, width: 50, height: 10 },
      ]),
    ).toEqual({ x: 0, y: 20, width: 50, height: 20 });
  });
});

describe('page actions', () => {
  it('cascades 40, 56, 72, 88 and back to 40 after eight', () => {
    expect([0, 1, 2, 3, 8].map((n) => newCanvasPlacement(n).x)).toEqual([40, 56, 72, 88, 40]);
  });
  it('caption rectangles', () => {
    const pic = { x: 100, y: 100, width: 300, height: 200 };
    expect(captionRect(pic, 'bottom', 48)).toEqual({ x: 100, y: 252, width: 300, height: 48 });
    expect(captionRect({ ...pic, x: 0, y: 0 }, 'bottom', 48)).toEqual({ x: 0, y: 152, width: 300, height: 48 });
    expect(captionRect({ x: 0, y: 0, width: 100, height: 60 }, 'corner-br', 48)).toEqual({
      x: 47,
      y: 4,
      width: 45,
      height: 48,
    });
    expect(captionRect(pic, 'movie', 0)).toEqual({ x: 145, y: 228, width: 210, height: 48 });
    expect(captionRect(pic, 'user', 48)).toBeNull();
  });
  it('frame appearance: short colours widen, all defaults remove the key', () => {
    expect(readFrameAppearance({ color: ' #ABC ' })).toEqual({ width: 1, color: '#aabbcc', shadow: 'none' });
    expect(frameAppearanceSetting({ width: 3, color: '#ABC', shadow: 'soft' })).toEqual({
      width: 3,
      color: '#aabbcc',
      shadow: 'soft',
    });
    expect(frameAppearanceSetting({ width: 1, color: 'border', shadow: 'none' })).toBeNull();
    expect(readFrameAppearance({ width: 7, color: 'mauve', shadow: 'huge' })).toEqual({
      width: 1,
      color: 'border',
      shadow: 'none',
    });
  });
  it('the archived badge', () => {
    expect(archivedBadge('other', 'moved')).toEqual({ text: 'Archived · Other', label: 'Archived — Other: moved' });
    expect(archivedBadge(null, null)).toEqual({ text: 'Archived', label: 'Archived — no reason recorded' });
  });
});
