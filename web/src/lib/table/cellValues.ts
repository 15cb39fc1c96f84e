// The value a committed cell editor stores, and the table as tab-separated text for the clipboard.
import { rawCellText } from './numberFormat';

const NUMBER_TEXT = /^-?\d+(\.\d+)?$/;

/** The JSON value an editor's text is stored as: "" when blank, a number when it reads as one, else the text as typed. */
export function committedValue(text: string): string | number {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  if (NUMBER_TEXT.test(trimmed)) {
    const n = Number(trimmed);
    if (Number.isFinite(n)) return n;
  }
  return text;
}

function tsvField(text: string): string {
  return /[\t\r\n"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The header line of the column names and one line per row of raw values, CRLF between lines. */
export function tableAsTsv(names: readonly string[], rows: readonly (readonly unknown[])[]): string {
  const lines = [
    names.map(tsvField).join('\t'),
    ...rows.map((row) => row.map((v) => tsvField(rawCellText(v))).join('\t')),
  ];
  return lines.join('\r\n');
}
