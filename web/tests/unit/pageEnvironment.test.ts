// The focus-source tracker and the on-screen keyboard inset, on stand-ins of the document and window.
import { describe, expect, it } from 'vitest';
import { trackFocusSource } from '../../src/lib/theme/focusSource';
import { keyboardInset, keyboardInsetNow } from '../../src/lib/theme/keyboardInset';

/** A stand-in element that keeps its attributes. */
function fakeElement(name: string) {
  const attributes = new Map<string, string>();
  return {
    name,
    attributes,
    hasAttribute: (k: string) => attributes.has(k),
    getAttribute: (k: string) => attributes.get(k) ?? null,
    setAttribute: (k: string, v: string) => void attributes.set(k, v),
    removeAttribute: (k: string) => void attributes.delete(k),
  };
}

function fakeDocument(initial?: string) {
  const root = fakeElement('html');
  if (initial) root.setAttribute('data-focus-source', initial);
  const attributes = root.attributes;
  const listeners = new Map<string, { fn: (e?: unknown) => void; capture: boolean }>();
  const body = fakeElement('body');
  const doc = {
    documentElement: root,
    body,
    activeElement: body as ReturnType<typeof fakeElement>,
    addEventListener: (type: string, fn: () => void, capture: boolean) => listeners.set(type, { fn, capture }),
    removeEventListener: (type: string, fn: () => void) => {
      if (listeners.get(type)?.fn === fn) listeners.delete(type);
    },
  };
  return { doc: doc as unknown as Document, attributes, listeners, fake: doc };
}

describe('trackFocusSource', () => {
  it('starts at keyboard, follows pointer and key events in the capture phase, and removes its five listeners', () => {
    const { doc, attributes, listeners } = fakeDocument();
    const stop = trackFocusSource(doc);
    expect(attributes.get('data-focus-source')).toBe('keyboard');
    expect([...listeners.keys()].sort()).toEqual(['focusin', 'keydown', 'mousedown', 'pointerdown', 'touchstart']);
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

  // Each step: a pointer press, a key, or focus moving to an element; then which element carries
  // the pointer-focus mark (the outline rule hides the outline only there).
  type Step = ['press'] | ['key'] | ['focus', string];
  it.each<[string, Step[], string | null]>([
    ['a press focusing a cell marks the cell', [['press'], ['focus', 'cell']], 'cell'],
    ['a key after the press takes the mark away', [['press'], ['focus', 'cell'], ['key']], null],
    ['keyboard focus is not marked', [['key'], ['focus', 'cell']], null],
    ['a press marks what is focused already', [['focus', 'cell'], ['press']], 'cell'],
    [
      'focus moved by code after a press is marked, and the old element is not',
      [['press'], ['focus', 'cell'], ['focus', 'editor']],
      'editor',
    ],
    [
      'focus moved by code after a key is not marked',
      [['press'], ['focus', 'cell'], ['key'], ['focus', 'editor']],
      null,
    ],
  ])('%s', (_name, steps, expected) => {
    const { doc, listeners, fake } = fakeDocument();
    const elements = new Map(['cell', 'editor'].map((n) => [n, fakeElement(n)]));
    const stop = trackFocusSource(doc);
    for (const step of steps) {
      if (step[0] === 'press') listeners.get('pointerdown')!.fn();
      else if (step[0] === 'key') listeners.get('keydown')!.fn();
      else {
        fake.activeElement = elements.get(step[1])!;
        listeners.get('focusin')!.fn({ target: fake.activeElement });
      }
    }
    const marked = [...elements.values(), fake.body, fake.documentElement]
      .filter((e) => e.hasAttribute('data-pointer-focus'))
      .map((e) => e.name);
    expect(marked).toEqual(expected === null ? [] : [expected]);
    stop();
    expect([...elements.values()].some((e) => e.hasAttribute('data-pointer-focus'))).toBe(false);
  });

  it('keeps an attribute that is already there', () => {
    const { doc, attributes } = fakeDocument('pointer');
    trackFocusSource(doc);
    expect(attributes.get('data-focus-source')).toBe('pointer');
  });
});

describe('keyboardInset', () => {
  const win = (innerHeight: number, viewport: Partial<VisualViewport> | null) =>
    ({
      innerHeight,
      visualViewport: viewport && { addEventListener() {}, removeEventListener() {}, ...viewport },
    }) as unknown as Window;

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
    const stop = keyboardInset((px) => reports.push(px), {
      innerHeight: 800,
      visualViewport: viewport,
    } as unknown as Window);
    viewport.height = 450;
    handlers.get('resize')!();
    viewport.offsetTop = 50;
    handlers.get('scroll')!();
    expect(reports).toEqual([0, 350, 300]);
    stop();
    expect(handlers.size).toBe(0);
  });
});
