// The painted scroll bars of a text canvas and its wheel units: the thumb's length and offset for
// content and view sizes (the 24 px minimum, the track inset 18 px at both ends), what a press on
// the track grabs, the scroll a dragged thumb stands for, and wheel deltas per delta mode.
import { describe, expect, it } from 'vitest';
import {
  DELTA_LINE,
  DELTA_PAGE,
  DELTA_PIXEL,
  grabPoint,
  scrollForPointer,
  thumbOf,
  wheelScroll,
  type Thumb,
} from '../../src/lib/richtext/layout/scrollBars';

const near = (t: Thumb | null) => t && { track: t.track, length: +t.length.toFixed(3), offset: +t.offset.toFixed(3) };

describe('thumb', () => {
  it.each([
    // content, view, scroll, bar length → thumb (track = bar − 36)
    {
      name: 'top of a long text',
      content: 1000,
      view: 300,
      scroll: 0,
      bar: 300,
      want: { track: 264, length: 79.2, offset: 0 },
    },
    {
      name: 'halfway',
      content: 1000,
      view: 300,
      scroll: 350,
      bar: 300,
      want: { track: 264, length: 79.2, offset: 92.4 },
    },
    {
      name: 'at the end',
      content: 1000,
      view: 300,
      scroll: 700,
      bar: 300,
      want: { track: 264, length: 79.2, offset: 184.8 },
    },
    {
      name: 'past the end is clamped',
      content: 1000,
      view: 300,
      scroll: 900,
      bar: 300,
      want: { track: 264, length: 79.2, offset: 184.8 },
    },
    {
      name: 'minimum length 24',
      content: 100000,
      view: 300,
      scroll: 99700,
      bar: 300,
      want: { track: 264, length: 24, offset: 240 },
    },
    {
      name: 'one pixel too long',
      content: 301,
      view: 300,
      scroll: 1,
      bar: 300,
      want: { track: 264, length: 263.123, offset: 0.877 },
    },
    {
      name: 'never longer than a short track',
      content: 1000,
      view: 40,
      scroll: 960,
      bar: 40,
      want: { track: 4, length: 4, offset: 0 },
    },
    { name: 'content that fits shows none', content: 300, view: 300, scroll: 0, bar: 300, want: null },
    { name: 'shorter content shows none', content: 120, view: 300, scroll: 0, bar: 300, want: null },
    { name: 'no room for a track', content: 1000, view: 36, scroll: 0, bar: 36, want: null },
  ])('$name', ({ content, view, scroll, bar, want }) => {
    expect(near(thumbOf({ content, view, scroll }, bar))).toEqual(want);
  });
});

describe('pressing the track and dragging the thumb', () => {
  const axis = { content: 1000, view: 300 };
  const thumb = thumbOf({ ...axis, scroll: 350 }, 300)!; // length 79.2 at 92.4

  it.each([
    { name: 'on the thumb: held where pressed', at: 100, grab: 7.6 },
    { name: 'on its first pixel', at: 92.4, grab: 0 },
    { name: 'above it: held at its middle', at: 10, grab: 39.6 },
    { name: 'below it: held at its middle', at: 200, grab: 39.6 },
  ])('$name', ({ at, grab }) => {
    expect(grabPoint(thumb, at)).toBeCloseTo(grab, 9);
  });

  it.each([
    // A press outside the thumb centres it on the press point at once.
    { name: 'press below the thumb centres it there', grab: 39.6, at: 132, scroll: 350 },
    { name: 'press near the end goes to the end', grab: 39.6, at: 250, scroll: 700 },
    { name: 'press near the start goes to the top', grab: 39.6, at: 20, scroll: 0 },
    // Dragging: the thumb's start follows the pointer less the grab, within the free track.
    { name: 'dragged to a quarter of the free track', grab: 7.6, at: 46.2 + 7.6, scroll: 175 },
    { name: 'dragged past the end', grab: 7.6, at: 400, scroll: 700 },
    { name: 'dragged above the track', grab: 7.6, at: -50, scroll: 0 },
  ])('$name', ({ grab, at, scroll }) => {
    expect(scrollForPointer(axis, thumb, grab, at)).toBeCloseTo(scroll, 6);
  });

  it('a press on the thumb that does not move leaves the scroll where it was', () => {
    for (const scroll of [0, 1, 123.5, 350, 699, 700]) {
      for (const content of [301, 1000, 100000]) {
        const max = content - 300;
        const s = Math.min(scroll, max);
        const t = thumbOf({ content, view: 300, scroll: s }, 300)!;
        const at = t.offset + Math.min(5, t.length);
        expect(scrollForPointer({ content, view: 300 }, t, grabPoint(t, at), at)).toBeCloseTo(s, 6);
      }
    }
  });

  it('a thumb filling its track scrolls nothing', () => {
    const full = thumbOf({ content: 1000, view: 40, scroll: 0 }, 40)!;
    expect(scrollForPointer({ content: 1000, view: 40 }, full, 2, 3)).toBe(0);
  });
});

describe('wheel', () => {
  const x = (scroll = 0, content = 600) => ({ content, view: 600, scroll });
  const y = (scroll = 0) => ({ content: 2000, view: 300, scroll });

  it.each([
    {
      name: 'three lines down',
      x: x(),
      y: y(),
      wheel: { deltaX: 0, deltaY: 3, deltaMode: DELTA_LINE },
      want: { left: 0, top: 48 },
    },
    {
      name: 'one page down is 0.9 of the view',
      x: x(),
      y: y(100),
      wheel: { deltaX: 0, deltaY: 1, deltaMode: DELTA_PAGE },
      want: { left: 0, top: 370 },
    },
    {
      name: 'pixels as they come',
      x: x(),
      y: y(10),
      wheel: { deltaX: 0, deltaY: 53.5, deltaMode: DELTA_PIXEL },
      want: { left: 0, top: 63.5 },
    },
    {
      name: 'lines up',
      x: x(),
      y: y(100),
      wheel: { deltaX: 0, deltaY: -2, deltaMode: DELTA_LINE },
      want: { left: 0, top: 68 },
    },
    {
      name: 'stops at the end',
      x: x(),
      y: y(1690),
      wheel: { deltaX: 0, deltaY: 3, deltaMode: DELTA_LINE },
      want: { left: 0, top: 1700 },
    },
    {
      name: 'stops at the top',
      x: x(),
      y: y(20),
      wheel: { deltaX: 0, deltaY: -3, deltaMode: DELTA_LINE },
      want: { left: 0, top: 0 },
    },
    {
      name: 'up at the top is left to the page',
      x: x(),
      y: y(0),
      wheel: { deltaX: 0, deltaY: -3, deltaMode: DELTA_LINE },
      want: null,
    },
    {
      name: 'down at the end is left to the page',
      x: x(),
      y: y(1700),
      wheel: { deltaX: 0, deltaY: 100, deltaMode: DELTA_PIXEL },
      want: null,
    },
    {
      name: 'sideways with nothing to the side',
      x: x(),
      y: y(50),
      wheel: { deltaX: 40, deltaY: 0, deltaMode: DELTA_PIXEL },
      want: null,
    },
    {
      name: 'sideways lines',
      x: x(0, 900),
      y: y(50),
      wheel: { deltaX: 2, deltaY: 0, deltaMode: DELTA_LINE },
      want: { left: 32, top: 50 },
    },
    {
      name: 'sideways page uses the view width',
      x: x(0, 1200),
      y: y(50),
      wheel: { deltaX: 1, deltaY: 0, deltaMode: DELTA_PAGE },
      want: { left: 540, top: 50 },
    },
    {
      name: 'both axes, one of them stuck',
      x: x(0, 900),
      y: y(1700),
      wheel: { deltaX: 1, deltaY: 1, deltaMode: DELTA_LINE },
      want: { left: 16, top: 1700 },
    },
    { name: 'no delta', x: x(), y: y(50), wheel: { deltaX: 0, deltaY: 0, deltaMode: DELTA_PIXEL }, want: null },
  ])('$name', ({ x, y, wheel, want }) => {
    expect(wheelScroll(x, y, wheel)).toEqual(want);
  });
});
