// The natural size of a rich-text canvas's text: none without text, the widest line plus one pixel
// when it fits, the page's width less its margin when it does not, and the height at that width.
import { describe, expect, it } from 'vitest';
import { naturalTextSize } from '../../src/lib/richtext/layout/naturalSize';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';

const measure = (text: string) => text.length * 8;
const P = (text: string) => ({ type: 'paragraph', content: text === '' ? [] : [{ type: 'text', text }] });
const size = (page: number, ...texts: string[]) =>
  naturalTextSize({
    doc: schema.nodeFromJSON({ type: 'doc', content: texts.map(P) }),
    pageContentWidth: page,
    lineHeight: 24,
    gutter: 8,
    measure,
    frame: { width: 18, height: 20 },
  });

describe('natural text size', () => {
  it.each([
    ['no text', [''], 1000, null],
    // Widest line 'a longer line' = 104 px, plus 1; two lines of 24 plus one line height.
    ['short lines', ['short', 'a longer line'], 1000, { width: 105 + 18, height: 72 + 20 }],
    // 'aaaa bbbb cccc dddd' is 152 px; the page allows 200 − 48 = 152, so the line fits exactly.
    ['a line as wide as the page allows', ['aaaa bbbb cccc dddd'], 200, { width: 152 + 18, height: 48 + 20 }],
    // The page allows 150 − 48 = 102 px: two words a line, the widest 'aaaa bbbb' = 72 px, plus 1.
    ['wrapped at the page width', ['aaaa bbbb cccc dddd'], 150, { width: 73 + 18, height: 3 * 24 + 20 }],
    // A narrow page still allows 80 px, and the text is laid out again at its natural width.
    ['a narrow page', ['aaaa bbbb cccc dddd'], 50, { width: 73 + 18, height: 3 * 24 + 20 }],
  ])('%s', (_name, texts, page, expected) => {
    expect(size(page, ...texts)).toEqual(expected);
  });
});
