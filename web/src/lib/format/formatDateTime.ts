// Times the page shows: stored Unix seconds in the user's locale, a medium date and a short time.

const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

export function formatDateTime(unixSeconds: number): string {
  return dateTime.format(new Date(unixSeconds * 1000));
}

const dateTimeSeconds = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });

/**
 * The times of a list of moments, by id: each as formatDateTime shows it, with the seconds added
 * wherever two of the list would read the same, and a count in brackets, earliest first, where even
 * the seconds are shared.
 */
export function distinctDateTimes(rows: readonly { id: string; created_at: number }[]): Map<string, string> {
  const count = (texts: string[]) =>
    texts.reduce((seen, t) => seen.set(t, (seen.get(t) ?? 0) + 1), new Map<string, number>());
  const short = rows.map((r) => formatDateTime(r.created_at));
  const shortCount = count(short);
  const texts = rows.map((r, i) =>
    shortCount.get(short[i]!)! > 1 ? dateTimeSeconds.format(new Date(r.created_at * 1000)) : short[i]!,
  );
  const textCount = count(texts);
  const order = rows
    .map((_, i) => i)
    .sort((a, b) => rows[a]!.created_at - rows[b]!.created_at || rows[a]!.id.localeCompare(rows[b]!.id));
  const numbered = new Map<string, number>();
  const result = new Map<string, string>();
  for (const i of order) {
    const text = texts[i]!;
    if (textCount.get(text)! > 1) {
      const n = (numbered.get(text) ?? 0) + 1;
      numbered.set(text, n);
      result.set(rows[i]!.id, `${text} (${n})`);
    } else result.set(rows[i]!.id, text);
  }
  return result;
}
