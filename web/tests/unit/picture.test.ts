// Picture settings with their reading rules and write order, the crop and placement maths, the crop
// edge that follows a frame side, hotspots (reading, overlap, reading order, a change applied to
// the stored list), and the handler for dropped pictures with every native import text.
import { describe, expect, it } from 'vitest';
import { readPictureSettings, writePictureSettings, PICTURE_KEYS } from '../../src/lib/picture/pictureSettings';
import {
  clampCropOffset,
  cropEdge,
  drawingBox,
  handleSnapStep,
  layerOutline,
  naturalHeight,
  parseAngle,
  placement,
  resizeSides,
  rotatedBox,
  rotationStep,
  sideMoves,
  snapRotation,
} from '../../src/lib/picture/pictureGeometry';
import { resizeRect } from '../../src/lib/canvas/frameGeometry';
import {
  applyHotspotChange,
  hostOf,
  hoverAfterMove,
  overlaps,
  readHotspots,
  readingOrder,
  type Hotspot,
} from '../../src/lib/picture/hotspots';
import { pictureDropHandler } from '../../src/lib/picture/dropPictures';

describe('picture settings', () => {
  it('repairs stored values and writes unknown members first, then all twelve', () => {
    const text = '{"rotation":-90,"renderMode":"tile","extra":1}';
    const s = readPictureSettings(text);
    expect([s.rotation, s.renderMode, s.reflow, s.sizingMode, s.placeholder]).toEqual([
      270,
      'fit',
      'flow-around',
      'resizable',
      false,
    ]);
    const written = JSON.parse(writePictureSettings(text, {}));
    expect(Object.keys(written)).toEqual(['extra', ...PICTURE_KEYS]);
    expect(written).toMatchObject({
      extra: 1,
      renderMode: 'fit',
      rotation: 270,
      hotspots: [],
      placeholder: false,
      metadata: {},
    });
  });

  it.each([
    [{ rotation: 359.999 }, 'rotation', 0],
    [{ rotation: 12.3456 }, 'rotation', 12.35],
    [{ rotation: 'x' }, 'rotation', 0],
    [{ rotation: 725 }, 'rotation', 5],
    [{ rotationStepDecimals: 1.9 }, 'rotationStepDecimals', 1],
    [{ rotationStepDecimals: 7 }, 'rotationStepDecimals', 2],
    [{ rotationStepDecimals: -1 }, 'rotationStepDecimals', 0],
    [{ rotationSnapDeg: 10 }, 'rotationSnapDeg', 0],
    [{ rotationSnapDeg: 45 }, 'rotationSnapDeg', 45],
    [{ cropOffsetX: -3 }, 'cropOffsetX', 0],
    [{ placeholder: 'true' }, 'placeholder', false],
    [{ alt: 5 }, 'alt', ''],
    [{ alt: 'a'.repeat(2100) }, 'alt', 'a'.repeat(2000)],
    [{ reflow: 'leave-blank' }, 'reflow', 'leave-blank'],
  ] as const)('%j → %s %j', (raw, key, value) => {
    expect(readPictureSettings(JSON.stringify(raw))[key]).toEqual(value);
  });

  it('keeps the first 16 text members of metadata by name, cut, and merges a change', () => {
    const meta: Record<string, unknown> = { zz: 1 };
    for (let i = 0; i < 20; i++) meta[`k${String(i).padStart(2, '0')}`] = 'v'.repeat(600);
    const s = readPictureSettings(JSON.stringify({ metadata: meta }));
    expect(Object.keys(s.metadata)).toEqual(Array.from({ length: 16 }, (_, i) => `k${String(i).padStart(2, '0')}`));
    expect(s.metadata.k00).toHaveLength(500);
    const merged = readPictureSettings(
      writePictureSettings('{"metadata":{"a":"1","b":"2"}}', { metadata: { b: '3' } }),
    );
    expect(merged.metadata).toEqual({ a: '1', b: '3' });
    expect(readPictureSettings('not json')).toEqual(readPictureSettings('{}'));
  });
});

describe('crop and placement', () => {
  const area = { w: 200, h: 100 };
  const natural = { w: 400, h: 300 };
  it('keeps a crop offset of a 400 × 300 picture in a 200 × 100 area within (0, 0)–(200, 200)', () => {
    const box = drawingBox(area, 'crop', 0);
    expect(clampCropOffset({ x: 200, y: 200 }, area, natural, box)).toEqual({ x: 200, y: 200 });
    expect(clampCropOffset({ x: 500, y: -3 }, area, natural, box)).toEqual({ x: 200, y: 0 });
    expect(placement('fit', 'crop', natural, box, area, { x: 500, y: -3 })).toEqual({
      scaleX: 1,
      scaleY: 1,
      offX: -200,
      offY: -0,
    });
  });
  it('draws a crop at 90 degrees in a 100 × 200 box; the rotated box of other angles is rounded up', () => {
    expect(drawingBox(area, 'crop', 90)).toEqual({ w: 100, h: 200 });
    expect(drawingBox(area, 'resizable', 90)).toEqual(area);
    expect(rotatedBox({ w: 100, h: 100 }, 45)).toEqual({ w: 142, h: 142 });
  });
  it.each([
    ['fit', { scaleX: 0.25, scaleY: 0.25, offX: 0, offY: 25 }],
    ['fill', { scaleX: 0.5, scaleY: 0.5, offX: -50, offY: 0 }],
    ['stretch', { scaleX: 0.25, scaleY: 0.5, offX: 0, offY: 0 }],
  ] as const)('%s of 400 × 200 in 100 × 100', (mode, expected) => {
    const sq = { w: 100, h: 100 };
    expect(placement(mode, 'resizable', { w: 400, h: 200 }, sq, sq, { x: 0, y: 0 })).toEqual(expected);
  });
  it('is not ready before the picture decoded', () => {
    expect(placement('fit', 'resizable', { w: 0, h: 0 }, area, area, { x: 0, y: 0 })).toBeNull();
  });
});

describe('the crop edge follows a frame side', () => {
  // A 400 × 300 picture, window (100, 50) of 200 × 100, 2 px of chrome on each axis.
  const start = {
    rect: { x: 10, y: 20, width: 202, height: 102 },
    area: { w: 200, h: 100 },
    offset: { x: 100, y: 50 },
    natural: { w: 400, h: 300 },
  };
  it.each([
    [
      'right, 50 px beyond the picture',
      ['right'],
      150,
      0,
      { x: 10, y: 20, width: 302, height: 102 },
      { x: 100, y: 50 },
    ],
    ['right, inward', ['right'], -30, 0, { x: 10, y: 20, width: 172, height: 102 }, { x: 100, y: 50 }],
    ['left, past the picture edge', ['left'], -150, 0, { x: -90, y: 20, width: 302, height: 102 }, { x: 0, y: 50 }],
    ['top, down to the minimum window', ['top'], 500, 0, { x: 10, y: 118, width: 202, height: 4 }, { x: 100, y: 148 }],
    [
      'bottom and right at once',
      ['bottom', 'right'],
      10,
      10,
      { x: 10, y: 20, width: 212, height: 112 },
      { x: 100, y: 50 },
    ],
  ] as const)('%s', (_, sides, dx, dy, rect, offset) => {
    const list: readonly string[] = sides;
    const out = cropEdge(start, new Set(sides), dx, list.includes('top') ? 500 : dy);
    expect(out).toEqual({ rect, offset });
  });
});

describe('a pointer resize of a cropped picture', () => {
  // The frame proposes a box resize from the zone pressed; the window's sides follow within the picture.
  const start = {
    rect: { x: 10, y: 20, width: 202, height: 102 },
    area: { w: 200, h: 100 },
    offset: { x: 100, y: 50 },
    natural: { w: 400, h: 300 },
  };
  it.each([
    [
      'the right edge 150 px out stops at the picture border',
      'e',
      150,
      0,
      { x: 10, y: 20, width: 302, height: 102 },
      { x: 100, y: 50 },
    ],
    [
      'the top-left corner in by 20 px trims both leading sides',
      'nw',
      20,
      20,
      { x: 30, y: 40, width: 182, height: 82 },
      { x: 120, y: 70 },
    ],
    [
      'the bottom-left corner out by 500 px stops at the page edge and the bottom border',
      'sw',
      -500,
      500,
      { x: 0, y: 20, width: 212, height: 252 },
      { x: 90, y: 50 },
    ],
    ['the move edge and the interior change nothing', 'interior', 40, 40, null, null],
  ] as const)('%s', (_, zone, dx, dy, rect, offset) => {
    const proposed = resizeRect(start.rect, zone, dx, dy, 'box', 4, 4);
    const sides = resizeSides(zone);
    if (rect === null) {
      expect(sides.size).toBe(0);
      return;
    }
    const moves = sideMoves(start.rect, proposed, sides);
    expect(cropEdge(start, sides, moves.dx, moves.dy)).toEqual({ rect, offset });
  });
});

describe('the layer outline and the handle snap', () => {
  it('leaves a full-width band with leave-blank, the rectangle otherwise', () => {
    const rect = { x: 120, y: 40, width: 200, height: 90 };
    expect(layerOutline(rect, 'flow-around', 816)).toEqual(rect);
    expect(layerOutline(rect, 'leave-blank', 816)).toEqual({ x: 0, y: 40, width: 816, height: 90 });
    expect(layerOutline(rect, 'leave-blank', 0)).toEqual({ x: 0, y: 40, width: 200, height: 90 });
  });
  it('snaps the handle to the snap step, Shift turning it off or to 15', () => {
    expect([
      handleSnapStep(0, false),
      handleSnapStep(0, true),
      handleSnapStep(45, false),
      handleSnapStep(45, true),
    ]).toEqual([0, 15, 45, 0]);
    expect(snapRotation(37.4 - 0, handleSnapStep(0, true))).toBe(30);
  });
});

describe('rotation', () => {
  it('steps by Shift, snap or decimals; snaps and parses the angle field', () => {
    expect(rotationStep({ rotationSnapDeg: 0, rotationStepDecimals: 0 }, true)).toBe(15);
    expect(rotationStep({ rotationSnapDeg: 15, rotationStepDecimals: 2 }, false)).toBe(15);
    expect(rotationStep({ rotationSnapDeg: 0, rotationStepDecimals: 2 }, false)).toBe(0.01);
    expect(snapRotation(52, 45)).toBe(45);
    expect(snapRotation(-10, 0)).toBe(350);
    expect(parseAngle('12.5')).toEqual({ angle: 12.5, decimals: 1 });
    expect(parseAngle('7.125')).toEqual({ angle: 7.125, decimals: 2 });
    expect(parseAngle('30')).toEqual({ angle: 30, decimals: 0 });
    expect(parseAngle('abc')).toBeNull();
    expect(naturalHeight({ w: 200, h: 100 }, { w: 400, h: 300 }, 104)).toBe(154);
    expect(naturalHeight({ w: 200, h: 100 }, { w: 0, h: 0 }, 104)).toBeNull();
  });
});

const spot = (id: string, x: number, y: number, w = 0.1, h = 0.1, href = 'https://example.org/a'): Hotspot => ({
  id,
  shape: 'rect',
  x,
  y,
  w,
  h,
  href,
});

describe('hotspots', () => {
  it('reads at most 64, each id once, clamped, dropping invalid ones', () => {
    const many = Array.from({ length: 70 }, (_, i) => spot(`h${i}`, (i % 10) / 10, Math.floor(i / 10) / 10));
    expect(readHotspots(many)).toHaveLength(64);
    expect(readHotspots(many).at(-1)!.id).toBe('h63');
    expect(readHotspots([{ id: 'a', shape: 'rect', x: -0.2, y: 0.5, w: 0.5, h: 2, href: 'notes' }])).toEqual([
      { id: 'a', shape: 'rect', x: 0, y: 0.5, w: 0.5, h: 1, href: 'notes' },
    ]);
    const dup = readHotspots([spot('a', 0, 0, 0.1, 0.1, 'first'), spot('a', 0.5, 0.5, 0.1, 0.1, 'second')]);
    expect(dup.map((h) => h.href)).toEqual(['first']);
    const bad = [
      { ...spot('b', 0, 0), shape: 'circle' },
      { ...spot('c', 0, 0), w: 0 },
      { ...spot('d', 0, 0), href: '' },
      { ...spot('', 0, 0) },
      'x',
    ];
    expect(readHotspots(bad)).toEqual([]);
    expect(readHotspots({})).toEqual([]);
    expect(readHotspots([{ ...spot('e', 0, 0), href: 'h'.repeat(3000) }])[0]!.href).toHaveLength(2048);
  });

  it('touching rectangles do not overlap; one pixel of shared area does', () => {
    const a = { x: 0, y: 0, w: 0.5, h: 0.5 };
    expect(overlaps(a, { x: 0.5, y: 0, w: 0.2, h: 0.2 })).toBe(false);
    expect(overlaps(a, { x: 0.5 - 1 / 400, y: 0, w: 0.2, h: 0.2 })).toBe(true);
  });

  it('orders by the shown position: at 90 degrees the left column comes last', () => {
    // Stored: A top-left, B top-right, C bottom-left.
    const list = [spot('A', 0.1, 0.1), spot('B', 0.8, 0.1), spot('C', 0.1, 0.8)];
    expect(readingOrder(list, 0)).toEqual([0, 1, 2]);
    // Turned clockwise by 90: C goes to the top-left, A to the top-right, B to the bottom-right.
    expect(readingOrder(list, 90)).toEqual([2, 0, 1]);
  });

  it('hover follows the pointer to the last hotspot holding it, and holds still while rotating or adding', () => {
    const list = [spot('a', 0, 0, 0.5, 0.5), spot('b', 0.25, 0.25, 0.5, 0.5)];
    const free = { rotating: false, adding: false };
    expect(hoverAfterMove(list, { x: 0.3, y: 0.3 }, free)).toBe(1);
    expect(hoverAfterMove(list, { x: 0.1, y: 0.1 }, free)).toBe(0);
    expect(hoverAfterMove(list, { x: 0.9, y: 0.1 }, free)).toBe(-1);
    expect(hoverAfterMove(list, null, free)).toBe(-1);
    for (const state of [
      { rotating: true, adding: false },
      { rotating: false, adding: true },
    ]) {
      expect(hoverAfterMove(list, { x: 0.3, y: 0.3 }, state)).toBeUndefined();
      expect(hoverAfterMove(list, null, state)).toBeUndefined();
    }
    expect(hoverAfterMove([], { x: 0.3, y: 0.3 }, free)).toBeUndefined();
  });

  it('applies each change to the list as it is stored when its write runs', () => {
    const stored = [spot('a', 0, 0), spot('b', 0.5, 0.5)];
    const added = applyHotspotChange(stored, { op: 'create', hotspot: spot('c', 0.2, 0.2) })!;
    expect(applyHotspotChange(added, { op: 'delete', id: 'a' })!.map((h) => h.id)).toEqual(['b', 'c']);
    expect(applyHotspotChange(stored, { op: 'create', hotspot: spot('d', 0.05, 0.05) })).toBeNull();
    expect(applyHotspotChange(stored, { op: 'edit', id: 'b', href: 'https://x.test/' })![1]!.href).toBe(
      'https://x.test/',
    );
    expect([hostOf('https://example.org/path'), hostOf('notes')]).toEqual(['example.org', 'notes']);
  });
});

describe('dropped pictures', () => {
  it('imports path by path 16 px apart and names the outcome', async () => {
    const placed: unknown[] = [];
    const store = {
      ingestAndPlace: async (path: string, page: string, at: { x: number; y: number; maxWidth: number }) => {
        placed.push([path, page, at.x, at.y]);
        return { ok: true as const, dto: {} as never };
      },
    };
    const handler = pictureDropHandler(store, () => 'p1');
    const result = await handler(['/a.png', '/b.png', '/c.png'], { baseX: 100, baseY: 50, maxWidth: 600 });
    expect(placed).toEqual([
      ['/a.png', 'p1', 100, 50],
      ['/b.png', 'p1', 116, 66],
      ['/c.png', 'p1', 132, 82],
    ]);
    expect(result).toEqual({ placed: 3, errors: [], okMsg: '3 images added.' });
    expect((await handler(['/a.png'], { baseX: 0, baseY: 0, maxWidth: 0 })).okMsg).toBe('Image added.');
    expect(await pictureDropHandler(store, () => null)(['/a.png'], { baseX: 0, baseY: 0, maxWidth: 0 })).toEqual({
      placed: 0,
      errors: [],
    });
  });

  it.each([
    ['photo rejected: file_too_large', "Couldn't add image: file is too large."],
    ['photo rejected: pixel_bomb', "Couldn't add image: dimensions too large."],
    ['photo rejected: mime_not_allowed', "Couldn't add: unsupported image type (use PNG, JPEG, WebP, or GIF)."],
    ['photo source unavailable', "Couldn't add: the file is unavailable."],
    ['internal: blob store unavailable', "Couldn't add: the file is unavailable."],
    ['photo rejected: sniff_failed', "Couldn't add the dropped image."],
    ['photo rejected: empty_file', "Couldn't add the dropped image."],
    ['photo rejected: not_regular_file', "Couldn't add the dropped image."],
    ['photo rejected: symlink_rejected', "Couldn't add the dropped image."],
    ['photo rejected: not_found', "Couldn't add the dropped image."],
    ['photo rejected: io_error', "Couldn't add the dropped image."],
    ['photo source inside bundle', "Couldn't add the dropped image."],
    ['photo path not from a drop event', "Couldn't add image: the drop wasn't recognized — please try again."],
    ['no active notebook', 'Open a notebook before adding a picture.'],
  ])('%s', async (reason, text) => {
    const handler = pictureDropHandler({ ingestAndPlace: async () => ({ ok: false, reason }) }, () => 'p1');
    const result = await handler(['/x.png', '/y.png'], { baseX: 0, baseY: 0, maxWidth: 100 });
    expect(result.placed).toBe(0);
    expect(result.errors).toEqual([text, text]);
  });
});
