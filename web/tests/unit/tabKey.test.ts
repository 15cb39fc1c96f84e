// The Tab key in the forms the engines send it: WebKitGTK's Shift+Tab has no key name of its own.
import { describe, expect, it } from 'vitest';
import { closedByKey } from '../../src/lib/canvas/menuKeys';
import { isTabKey } from '../../src/lib/tabKey';

// The fields the handlers read; the unit tests run without a DOM.
const keyEvent = (key: string, code: string, shiftKey = false) =>
  ({ key, code, shiftKey, preventDefault() {}, stopPropagation() {} }) as unknown as KeyboardEvent;

describe('the Tab key', () => {
  it.each([
    ['Tab', 'Tab', false, true],
    ['Tab', 'Tab', true, true],
    ['Unidentified', 'Tab', true, true], // WebKitGTK's Shift+Tab (ISO_Left_Tab)
    ['Unidentified', 'KeyA', false, false],
    ['a', 'KeyA', false, false],
  ])('key %s with code %s (shift %s) is Tab: %s', (key, code, shift, tab) => {
    expect(isTabKey(keyEvent(key, code, shift))).toBe(tab);
  });

  it("closes an open menu in WebKitGTK's form too", () => {
    let closed: boolean | null = null;
    expect(closedByKey(keyEvent('Unidentified', 'Tab', true), (back) => (closed = back))).toBe(true);
    expect(closed).toBe(false);
  });
});
