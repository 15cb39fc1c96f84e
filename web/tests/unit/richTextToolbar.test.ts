// The formatting toolbar's commands on small documents and the projection the toolbar reads: marks
// over ranges and as stored marks, alignment, number atoms made from text and turned back, and the
// mixed values of a range.
import { describe, expect, it } from 'vitest';
import { NodeSelection, TextSelection, type Command, type EditorState } from 'prosemirror-state';
import { stateFor } from '../../src/lib/richtext/editing';
import { textContainerSchema as schema } from '../../src/lib/richtext/schema';
import {
  alignCommand,
  clearCharacter,
  clearNumberFormat,
  colorCommand,
  fontFamilyCommand,
  fontSizeCommand,
  numberFormatCommand,
  projectionOf,
} from '../../src/lib/richtext/toolbarCommands';

const t = (text: string, marks?: unknown[]) => (marks ? { type: 'text', text, marks } : { type: 'text', text });
const P = (...content: unknown[]) => ({ type: 'paragraph', attrs: { align: 'left' }, content });
const docOf = (...blocks: unknown[]) => schema.nodeFromJSON({ type: 'doc', content: blocks });

/** A state over the blocks with the text selection from..to (positions in the document). */
function at(from: number, to: number, ...blocks: unknown[]): EditorState {
  const s = stateFor(docOf(...blocks), []);
  return s.apply(s.tr.setSelection(TextSelection.create(s.doc, from, to)));
}
function run(state: EditorState, command: Command | null): { ok: boolean; state: EditorState } {
  let next = state;
  const ok = command !== null && command(state, (tr) => (next = state.apply(tr)));
  return { ok, state: next };
}
const json = (s: EditorState) => JSON.parse(JSON.stringify(s.doc.toJSON().content));

describe('mark values', () => {
  const size = (px: number) => ({ type: 'font_size', attrs: { px } });
  it.each([
    {
      name: 'font over a range replaces the old one',
      cmd: fontFamilyCommand('lora'),
      before: [t('ab', [{ type: 'font_family', attrs: { key: 'inter' } }])],
      after: [t('ab', [{ type: 'font_family', attrs: { key: 'lora' } }])],
    },
    {
      name: 'size over part of the text',
      cmd: fontSizeCommand(24),
      before: [t('abc')],
      from: 1,
      to: 2,
      after: [t('a', [size(24)]), t('bc')],
    },
    {
      name: 'colour is stored normalised',
      cmd: colorCommand('textColor', '#ABC'),
      before: [t('ab')],
      after: [t('ab', [{ type: 'text_color', attrs: { color: '#aabbcc' } }])],
    },
    {
      name: 'highlight',
      cmd: colorCommand('highlight', 'yellow'),
      before: [t('ab')],
      after: [t('ab', [{ type: 'highlight', attrs: { color: '#ffff00' } }])],
    },
  ])('$name', ({ cmd, before, after, from, to }) => {
    const r = run(at(from ?? 1, to ?? 3, P(...before)), cmd);
    expect(r.ok).toBe(true);
    expect(json(r.state)).toEqual([P(...after)]);
  });

  it.each([
    ['a font key outside the nine', fontFamilyCommand('comic-sans')],
    ['a size not offered', fontSizeCommand(13)],
    ['a colour that does not normalise', colorCommand('textColor', 'rgb(300, 0, 0)')],
  ])('refuses %s', (_name, cmd) => expect(cmd).toBeNull());

  it('sets a stored mark for an empty selection and shows it in the projection', () => {
    const r = run(at(2, 2, P(t('ab'))), fontSizeCommand(18));
    expect(json(r.state)).toEqual([P(t('ab'))]);
    expect(projectionOf(r.state).fontSize).toBe(18);
    const typed = r.state.apply(r.state.tr.insertText('x'));
    expect(json(typed)).toEqual([P(t('a'), t('x', [size(18)]), t('b'))]);
  });

  it('clears the stored marks, or every mark in a range', () => {
    const bold = [{ type: 'strong' }, { type: 'em' }];
    const ranged = run(at(1, 3, P(t('ab', bold), t('c'))), clearCharacter);
    expect(json(ranged.state)).toEqual([P(t('abc'))]);
    const empty = at(2, 2, P(t('ab', bold)));
    expect(projectionOf(empty).bold).toBe(true);
    const cleared = run(empty, clearCharacter).state;
    expect(projectionOf(cleared).bold).toBe(false);
    expect(json(cleared)).toEqual([P(t('ab', bold))]);
  });
});

describe('alignment', () => {
  it('sets every block in the selection, headings too, and refuses when nothing changes', () => {
    const blocks = [
      P(t('one')),
      { type: 'heading', attrs: { level: 2, align: 'left' }, content: [t('two')] },
      P(t('three')),
    ];
    const r = run(at(2, 8, ...blocks), alignCommand('center'));
    expect(r.ok).toBe(true);
    expect(r.state.doc.child(0).attrs.align).toBe('center');
    expect(r.state.doc.child(1).attrs).toEqual({ level: 2, align: 'center' });
    expect(r.state.doc.child(2).attrs.align).toBe('left');
    expect(run(r.state, alignCommand('center')).ok).toBe(false);
    expect(projectionOf(r.state).align).toBe('center');
  });
});

describe('number atoms', () => {
  const usd = { style: 'currency', locale: 'en-US', currency: 'USD' };
  it('turns a selected number into an atom holding the typed text, left selected', () => {
    const s = at(7, 14, P(t('Total 1,234.5 due', [{ type: 'strong' }])));
    expect(projectionOf(s).numericSelection).toBe(true);
    const r = run(s, numberFormatCommand(usd));
    expect(r.ok).toBe(true);
    expect(json(r.state)).toEqual([
      P(
        t('Total ', [{ type: 'strong' }]),
        { type: 'numFmt', attrs: { raw: '1,234.5', format: usd }, marks: [{ type: 'strong' }] },
        t(' due', [{ type: 'strong' }]),
      ),
    ]);
    expect(r.state.selection).toBeInstanceOf(NodeSelection);
    const p = projectionOf(r.state);
    expect(p.numberFormat).toEqual(usd);
    expect(p.numericSelection).toBe(false);
    // A second format replaces the atom's, sanitised.
    const pct = run(
      r.state,
      numberFormatCommand({
        style: 'percent',
        locale: 'xx-nope-not-a-locale-at-all-really-no',
        maximumFractionDigits: 99,
      }),
    );
    expect(projectionOf(pct.state).numberFormat).toEqual({ style: 'percent', locale: 'en-US' });
    // Clearing gives the typed text back, selected.
    const back = run(pct.state, clearNumberFormat).state;
    expect(json(back)).toEqual([P(t('Total 1,234.5 due', [{ type: 'strong' }]))]);
    expect(back.doc.textBetween(back.selection.from, back.selection.to)).toBe('1,234.5');
  });

  it.each([
    ['letters', at(1, 4, P(t('abc')))],
    ['an empty selection', at(2, 2, P(t('123')))],
    ['two blocks', at(2, 7, P(t('12')), P(t('34')))],
    ['an atom inside', at(1, 4, P(t('1'), { type: 'numFmt', attrs: { raw: '2' } }, t('3')))],
    ['more than 64 characters', at(1, 66, P(t('1'.repeat(65))))],
  ])('leaves %s alone', (_name, s) => {
    expect(projectionOf(s).numericSelection).toBe(false);
    expect(run(s, numberFormatCommand(usd)).ok).toBe(false);
  });

  it('deletes an atom with no typed text when cleared', () => {
    const s0 = stateFor(docOf(P(t('a'), { type: 'numFmt', attrs: { raw: '' } }, t('b'))), []);
    const s = s0.apply(s0.tr.setSelection(NodeSelection.create(s0.doc, 2)));
    expect(json(run(s, clearNumberFormat).state)).toEqual([P(t('ab'))]);
  });
});

describe('projection', () => {
  const lora = { type: 'font_family', attrs: { key: 'lora' } };
  const link = { type: 'link', attrs: { href: 'https://example.com' } };
  it('reads blocks, lists, shared and mixed values and links', () => {
    const blocks = [
      {
        type: 'ordered_list',
        content: [
          {
            type: 'list_item',
            content: [{ type: 'heading', attrs: { level: 3 }, content: [t('ab', [lora, link]), t('cd', [lora])] }],
          },
        ],
      },
    ];
    const inside = projectionOf(at(4, 5, ...blocks));
    expect(inside).toMatchObject({
      blockType: 'heading3',
      inOrderedList: true,
      inBulletList: false,
      fontFamily: 'lora',
      fontFamilyMixed: false,
      linkActive: true,
    });
    const across = projectionOf(at(4, 7, ...blocks));
    expect(across).toMatchObject({ fontFamily: 'lora', linkActive: false, fontSize: null, fontSizeMixed: false });
    const mixed = projectionOf(at(1, 6, P(t('ab', [lora]), t('cd'))));
    expect(mixed).toMatchObject({ fontFamily: null, fontFamilyMixed: true, bold: false });
  });
});

describe('the size the toolbar shows', () => {
  const H = (level: number, ...content: unknown[]) => ({ type: 'heading', attrs: { level }, content });
  const size = (px: number) => ({ type: 'font_size', attrs: { px } });
  const withStored = (s: EditorState, px: number) =>
    s.apply(s.tr.setStoredMarks([schema.marks.font_size!.create({ px })]));
  it.each<[string, EditorState, number | null]>([
    ['the caret in the empty heading of a new page', at(1, 1, H(1)), 32],
    ['the caret in plain text', at(2, 2, P(t('abc'))), 16],
    ['the caret in sized text', at(2, 2, P(t('abc', [size(24)]))), 24],
    ['the caret in a heading with a size mark, drawn at the heading size', at(2, 2, H(2, t('abc', [size(12)]))), 24],
    ['a stored size for the next typed text', withStored(at(2, 2, P(t('abc'))), 36), 36],
    ['a range inside a heading', at(1, 3, H(3, t('abc'))), 20],
    ['a range over a heading and a paragraph', at(2, 7, H(1, t('ab')), P(t('cd'))), null],
    ['a range over two sizes drawn alike', at(2, 7, H(3, t('ab')), P(t('cd', [size(20)]))), 20],
  ])('%s', (_name, s, px) => {
    expect(projectionOf(s).drawnFontSize).toBe(px);
  });
});
