// Geometry inside the zoomed page content, fed with the rectangles the two engines report for the
// same layout: a zoomed element (zoom 1.1, 600 px wide) placed at client (100, 50), a child at page
// (200, 100) of 300 × 200, and a fixed child at (30, 400) of 50 × 50. Chromium reports client pixels,
// WebKitGTK the elements' own pixels (its offsets too); the conversions must agree on both.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clientRect, localPoint, pageRect, pageZoomOf, rectScale } from '../../src/lib/canvas/pageZoom';

type Rect = [left: number, top: number, width: number, height: number];

interface Fake {
  zoom: string;
  offsetWidth: number;
  host: Fake | null;
  rect: Rect;
  closest(selector: string): Fake | null;
  getBoundingClientRect(): { left: number; top: number; right: number; bottom: number; width: number; height: number };
}

function fake(rect: Rect, offsetWidth: number, host: Fake | null | 'self', zoom = '1'): Fake {
  const el: Fake = {
    zoom,
    offsetWidth,
    host: null,
    rect,
    closest: (selector) => (selector === '.vx-page-zoom' ? el.host : null),
    getBoundingClientRect: () => ({
      left: rect[0],
      top: rect[1],
      right: rect[0] + rect[2],
      bottom: rect[1] + rect[3],
      width: rect[2],
      height: rect[3],
    }),
  };
  el.host = host === 'self' ? el : host;
  return el;
}

/** The reported rectangles of one engine for the layout above. */
function page(reports: { content: Rect; child: Rect; fixed: Rect }) {
  const content = fake(reports.content, 600, 'self', '1.1');
  return {
    content,
    child: fake(reports.child, 300, content),
    fixed: fake(reports.fixed, 50, content),
    outside: fake([10, 20, 80, 40], 80, null),
  };
}

const engines = {
  chromium: page({ content: [100, 50, 660, 1320], child: [320, 160, 330, 220], fixed: [33, 440, 55, 55] }),
  webkit: page({ content: [90.91, 45.45, 600, 1200], child: [290.91, 145.45, 300, 200], fixed: [30, 400, 50, 50] }),
};

beforeEach(() => vi.stubGlobal('getComputedStyle', (el: Fake) => ({ zoom: el.zoom })));
afterEach(() => vi.unstubAllGlobals());

const el = (f: Fake) => f as unknown as HTMLElement;
const near = (box: { left: number; top: number; width: number; height: number }) =>
  [box.left, box.top, box.width, box.height].map((v) => Math.round(v * 10) / 10);

describe.each(Object.entries(engines))('as %s reports them', (_, p) => {
  it('gives boxes in client pixels and in page pixels', () => {
    expect(near(clientRect(el(p.content)))).toEqual([100, 50, 660, 1320]);
    expect(near(clientRect(el(p.child)))).toEqual([320, 160, 330, 220]);
    expect(near(pageRect(el(p.child)))).toEqual([290.9, 145.5, 300, 200]);
    // A fixed element's offsets are zoomed too: its page rectangle holds its own left and top.
    expect(near(pageRect(el(p.fixed)))).toEqual([30, 400, 50, 50]);
    expect(near(clientRect(el(p.outside)))).toEqual([10, 20, 80, 40]);
  });

  it('maps a pointer in client pixels to page pixels', () => {
    expect(localPoint(el(p.content), 320, 160)).toEqual({ x: expect.closeTo(200, 1), y: expect.closeTo(100, 1) });
    expect(localPoint(el(p.child), 420, 270)).toEqual({ x: expect.closeTo(90.91, 1), y: expect.closeTo(100, 1) });
    expect(localPoint(el(p.outside), 30, 30)).toEqual({ x: 20, y: 10 });
    expect([pageZoomOf(el(p.child)), pageZoomOf(el(p.outside))]).toEqual([1.1, 1]);
  });
});

describe('rectScale', () => {
  it.each([
    ['client pixels reported', 660, 600, 1.1, 1],
    ['own pixels reported', 600, 600, 1.1, 1.1],
    ['own pixels, zoomed out', 600, 600, 0.8, 0.8],
    ['client pixels, zoomed out', 480, 600, 0.8, 1],
    ['no zoom', 600, 600, 1, 1],
    ['a zoom the rounded width cannot show', 101, 100, 1.01, 1],
    ['no layout width', 0, 0, 1.1, 1],
  ])('%s', (_, reported, layout, zoom, scale) => {
    expect(rectScale(reported, layout, zoom)).toBe(scale);
  });
});
