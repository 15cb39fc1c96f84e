// Reading and writing a table's view settings, number formats and the cell texts they give, the
// value a committed editor stores, and the table as TSV (read back by an independent TSV reader).
import { describe, expect, it } from 'vitest';
import {
  cellKey,
  displayColumns,
  parseTableSettings,
  withoutRowFormats,
  writeTableSettings,
} from '../../src/lib/table/tableSettings';
import { cellDisplayText, normaliseNumberFormat, numberFromText } from '../../src/lib/table/numberFormat';
import { committedValue, tableAsTsv } from '../../src/lib/table/cellValues';

describe('table view settings', () => {
  it('reads each key by itself with its fallback', () => {
    const s = parseTableSettings(
      JSON.stringify({
        viewMode: 'grid',
        listMode: 'detail',
        sort: { colKey: '', descending: true },
        columnOrder: ['c1', 3, 'c0'],
        hidden: 'true',
        columnWidths: { c0: 20.4, c1: '90', c2: 5000, c3: 130.6 },
        columnFormats: {
          c0: { style: 'currency', currency: 'usd', currencyDisplay: 'code' },
          c1: { style: 'currency' },
          c2: 7,
        },
        fillCanvasWidth: 1,
      }),
    );
    expect(s).toMatchObject({
      viewMode: 'table',
      listMode: 'detail',
      sort: null,
      columnOrder: ['c1', 'c0'],
      hidden: false,
      fillCanvasWidth: false,
    });
    expect(s.columnWidths).toEqual({ c0: 48, c2: 1200, c3: 131 });
    expect(s.columnFormats).toEqual({
      c0: { style: 'currency', locale: 'en-US', currency: 'USD', currencyDisplay: 'code' },
      c1: { style: 'decimal', locale: 'en-US' },
    });
    expect(parseTableSettings('[1]')).toEqual(parseTableSettings(null));
  });

  it('a write keeps the keys it does not own in their order and then writes all nine', () => {
    const before = '{"formTarget":{"ownedByForm":true},"sort":null,"backgroundTransparent":true}';
    const after = JSON.parse(writeTableSettings(before, { columnOrder: ['b', 'a'] }));
    expect(Object.keys(after)).toEqual([
      'formTarget',
      'backgroundTransparent',
      'viewMode',
      'listMode',
      'sort',
      'columnOrder',
      'hidden',
      'columnFormats',
      'cellFormats',
      'columnWidths',
      'fillCanvasWidth',
    ]);
    expect(after.formTarget).toEqual({ ownedByForm: true });
    expect(after.columnOrder).toEqual(['b', 'a']);
  });

  it('orders display columns by the stored order, ignoring unknown and repeated keys', () => {
    const cols = ['c0', 'c1', 'c2'].map((col_key) => ({ col_key }));
    expect(displayColumns(cols, ['zz', 'c1', 'c1']).map((c) => c.col_key)).toEqual(['c1', 'c0', 'c2']);
  });

  it('deleting a row removes only that row’s cell formats, wherever the row is', () => {
    const f = { style: 'decimal' as const, locale: 'en-US' };
    const formats = { [cellKey('r10', 'c0')]: f, [cellKey('r1200', 'c0')]: f, [cellKey('r100', 'c0')]: f };
    expect(Object.keys(withoutRowFormats(formats, 'r10'))).toEqual(['r1200:c0', 'r100:c0']);
  });
});

describe('number formats and cell texts', () => {
  const usd = normaliseNumberFormat({ style: 'currency', currency: 'USD' })!;
  const cases: [string, unknown, Record<string, unknown> | null, string][] = [
    ['parenthesised amount in USD', '(1,234.50)', { style: 'currency', currency: 'USD' }, '-$1,234.50'],
    ['with parens style', '(1,234.50)', { style: 'currency', currency: 'USD', negativeStyle: 'parens' }, '($1,234.50)'],
    ['percent is not scaled', 25, { style: 'percent' }, '25%'],
    ['small percent', 0.25, { style: 'percent' }, '0.25%'],
    ['fixed places', 3.14159, { style: 'decimal', minimumFractionDigits: 2, maximumFractionDigits: 2 }, '3.14'],
    ['German digits and separators', '1.234,5', { style: 'decimal', locale: 'de-DE' }, '1.234,5'],
    ['a text that is no number', 'n/a', { style: 'decimal' }, 'n/a'],
    ['an unknown locale falls back', 1234, { style: 'decimal', locale: 'xx-!!' }, '1,234'],
    ['no format', 12, null, '12'],
    ['boolean', true, null, 'true'],
    ['null', null, null, ''],
    ['object', { a: 1 }, null, '{"a":1}'],
  ];
  it.each(cases)('%s', (_name, value, format, shown) => {
    expect(cellDisplayText(value, format ? normaliseNumberFormat(format) : null)).toBe(shown);
  });

  it('a 250-character text shows 200 characters and an ellipsis', () => {
    const text = 'ä'.repeat(250);
    expect(cellDisplayText(text, null)).toBe('ä'.repeat(200) + '…');
    expect(cellDisplayText(text, usd)).toBe('ä'.repeat(200) + '…');
  });

  it('reads numbers from text by the rules', () => {
    expect(numberFromText(' €1 234 ')).toBe(1234);
    expect(numberFromText('–5')).toBe(-5);
    expect(numberFromText('1.2.3')).toBeNull();
    expect(numberFromText('9'.repeat(65))).toBeNull();
    expect(numberFromText("1'000")).toBe(1000);
  });

  it('normalises digits and a bad currency', () => {
    expect(
      normaliseNumberFormat({
        style: 'percent',
        minimumFractionDigits: 5.7,
        maximumFractionDigits: 2,
        currency: 'EUR',
      }),
    ).toEqual({
      style: 'percent',
      locale: 'en-US',
      minimumFractionDigits: 5,
      maximumFractionDigits: 5,
    });
    expect(normaliseNumberFormat({ style: 'currency', currency: 'EURO', currencyDisplay: 'code' })).toEqual({
      style: 'decimal',
      locale: 'en-US',
    });
  });
});

describe('cell values', () => {
  it.each([
    ['  42 ', 42],
    ['4 2', '4 2'],
    ['007', 7],
    ['-12.50', -12.5],
    ['', ''],
    ['   ', ''],
    ['1e3', '1e3'],
    [' x ', ' x '],
  ])('the editor text %j is stored as %j', (text, value) => {
    expect(committedValue(text)).toEqual(value);
  });

  // A TSV reader written apart from the writer: quoted fields, doubled quotes, CRLF lines.
  function readTsv(text: string): string[][] {
    const rows: string[][] = [[]];
    let field = '';
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const ch = text[i]!;
      if (quoted) {
        if (ch === '"' && text[i + 1] === '"') ((field += '"'), i++);
        else if (ch === '"') quoted = false;
        else field += ch;
      } else if (ch === '"') quoted = true;
      else if (ch === '\t') (rows[rows.length - 1]!.push(field), (field = ''));
      else if (ch === '\r' && text[i + 1] === '\n')
        (rows[rows.length - 1]!.push(field), (field = ''), rows.push([]), i++);
      else field += ch;
    }
    rows[rows.length - 1]!.push(field);
    return rows;
  }

  it('copies names and raw values as TSV, quoting tabs, quotes and line breaks', () => {
    const long = 'x'.repeat(250);
    const text = tableAsTsv(
      ['Name', 'Note'],
      [
        ['a\tb', 'say "hi"'],
        [42, null],
        [long, { k: 1 }],
        ['two\nlines', true],
      ],
    );
    expect(readTsv(text)).toEqual([
      ['Name', 'Note'],
      ['a\tb', 'say "hi"'],
      ['42', ''],
      [long, '{"k":1}'],
      ['two\nlines', 'true'],
    ]);
    expect(text.split('\r\n')[1]).toBe('"a\tb"\t"say ""hi"""');
  });
});

describe('the paste box', () => {
  it('decides on the trimmed text but measures and keeps the text as pasted', async () => {
    const { pasteCheck, pasteFailureText } = await import('../../src/lib/table/pasteText');
    expect(pasteCheck('   \n\t ')).toBe('Paste some data first.');
    expect(pasteCheck('\tB\tC\n1\t2\t3')).toBeNull();
    expect(pasteCheck('é'.repeat(2_621_441))).toBe("That's too much data to paste (max 5 MB).");
    expect(pasteCheck('a'.repeat(5_242_880))).toBeNull();
    expect(pasteFailureText('paste rejected: Byte Cap exceeded')).toBe("Couldn't add: that's too much data to paste.");
    expect(pasteFailureText('no_columns')).toBe("Couldn't add: the pasted data couldn't be read.");
    expect(pasteFailureText('boom')).toBe("Couldn't add the pasted data.");
  });
});

describe('form target display', () => {
  it('shows dates in the chosen format and reads answer tokens', async () => {
    const { formatDateText, parseAnswerToken } = await import('../../src/lib/table/formTargetDisplay');
    expect(formatDateText('2026-09-02', 'dmy')).toBe('2 Sep 2026');
    expect(formatDateText('2026-09-02T14:05:09+02:00', 'mdy')).toBe('Sep 2, 2026 14:05');
    expect(formatDateText('2026-09-02', 'numeric-dmy')).toBe('02/09/2026');
    expect(formatDateText('2026-09-02', 'numeric-mdy')).toBe('09/02/2026');
    expect(formatDateText('2026-13-02', 'dmy')).toBe('2026-13-02');
    expect(formatDateText('2026-09-02', 'iso')).toBe('2026-09-02');
    expect(parseAnswerToken('sketch:abc')).toEqual({ kind: 'sketch', id: 'abc' });
    expect([parseAnswerToken('sketch:'), parseAnswerToken('picture:a:b'), parseAnswerToken('photo:a')]).toEqual([
      null,
      null,
      null,
    ]);
  });
});
