// The focus-source tracker and the on-screen keyboard inset, on stand-ins of the document and window.
import { describe, expect, it } from 'vitest';
import { trackFocusSource } from '../../src/lib/theme/focusSource';
import { keyboardInset, keyboardInsetNow } from '../../src/lib/theme/keyboardInset';

function fakeDocument(initial?: string) {
  const attributes = new Map<string, string>(initial ? [['data-focus-source', initial]] : []);
  const listeners = new Map<string, { fn: () => void; capture: boolean }>();
  const doc = {
    documentElement: {
      hasAttribute: (k: string) => attributes.has(k),
      setAttribute: (k: string, v: string) => attributes.set(k, v),
    },
    addEventListener: (type: string, fn: () => void, capture: boolean) => listeners.set(type, { fn, capture }),
    removeEventListener: (type: string, fn: () => void) => {
      if (listeners.get(type)?.fn === fn) listeners.delete(type);
    },
  };
  return { doc: doc as unknown as Document, attributes, listeners };
}

describe('trackFocusSource', () => {
  it('starts at keyboard, follows pointer and key events in the capture phase, and removes its four listeners', () => {
    const { doc, attributes, listeners } = fakeDocument();
    const stop = trackFocusSource(doc);
    expect(attributes.get('data-focus-source')).toBe('keyboard');
    expect([...listeners.keys()].sort()).toEqual(['keydown', 'mousedown', 'pointerdown', 'touchstart']);
    expect([...listeners.values()].every((l) => l.capture)).toBe(true);
    for (const type of ['pointerdown', 'mousedown', 'touchstart']) {
      listeners.get('keydown')!.fn();
      expect(attributes.get('data-focus-source')).toBe('keyboard');
      listeners.get(type)!.fn();
      expect(attributes.get('data-focus-source')).toBe('pointer');
    }
    stop();
    expect(listeners.size).toBe(0);
  });

  it('keeps an attribute that is already there', () => {
    const { doc, attributes } = fakeDocument('pointer');
    trackFocusSource(doc);
    expect(attributes.get('data-focus-source')).toBe('pointer');
  });
});

describe('keyboardInset', () => {
  const win = (innerHeight: number, viewport: Partial<VisualViewport> | null) =>
    ({ innerHeight, visualViewport: viewport && { addEventListener() {}, removeEventListener() {}, ...viewport } }) as unknown as Window;

  it.each([
    ['a keyboard covering 300 px', 800, { height: 500, offsetTop: 0, scale: 1 }, 300],
    ['the visual viewport scrolled down', 800, { height: 500, offsetTop: 100, scale: 1 }, 200],
    ['never below 0', 800, { height: 820, offsetTop: 0, scale: 1 }, 0],
    ['0 while zoomed', 800, { height: 400, offsetTop: 0, scale: 2 }, 0],
    ['no visual viewport', 800, null, 0],
  ] as const)('%s', (_, innerHeight, viewport, inset) => {
    expect(keyboardInsetNow(win(innerHeight, viewport))).toBe(inset);
  });

  it('reports at once and on the viewport\u2019s resize and scroll, until stopped', () => {
    const handlers = new Map<string, () => void>();
    const viewport = {
      height: 800,
      offsetTop: 0,
      scale: 1,
      addEventListener: (type: string, fn: () => void) => handlers.set(type, fn),
      removeEventListener: (type: string) => handlers.delete(type),
    };
    const reports: number[] = [];
    const stop = keyboardInset((px) => reports.push(px), { innerHeight: 800, visualViewport: viewport } as unknown as Window);
    viewport.height = 450;
    handlers.get('resize')!();
    viewport.offsetTop = 50;
    handlers.get('scroll')!();
    expect(reports).toEqual([0, 350, 300]);
    stop();
    expect(handlers.size).toBe(0);
  });
});
