// Colours of the text colour and highlight marks: every colour is stored in one normal form, so two
// spellings of the same colour compare equal and nothing outside the accepted forms reaches a style.

const KEYWORDS: Readonly<Record<string, string>> = {
  black: '#000000',
  silver: '#c0c0c0',
  gray: '#808080',
  grey: '#808080',
  white: '#ffffff',
  maroon: '#800000',
  red: '#ff0000',
  purple: '#800080',
  fuchsia: '#ff00ff',
  magenta: '#ff00ff',
  green: '#008000',
  lime: '#00ff00',
  olive: '#808000',
  yellow: '#ffff00',
  navy: '#000080',
  blue: '#0000ff',
  teal: '#008080',
  aqua: '#00ffff',
  cyan: '#00ffff',
  orange: '#ffa500',
  pink: '#ffc0cb',
  hotpink: '#ff69b4',
  gold: '#ffd700',
  brown: '#a52a2a',
  violet: '#ee82ee',
  indigo: '#4b0082',
  turquoise: '#40e0d0',
  salmon: '#fa8072',
  khaki: '#f0e68c',
  lavender: '#e6e6fa',
  beige: '#f5f5dc',
  ivory: '#fffff0',
  coral: '#ff7f50',
  crimson: '#dc143c',
  orchid: '#da70d6',
  plum: '#dda0dd',
  tan: '#d2b48c',
  lightgray: '#d3d3d3',
  lightgrey: '#d3d3d3',
  darkgray: '#a9a9a9',
  darkgrey: '#a9a9a9',
  lightgreen: '#90ee90',
  lightblue: '#add8e6',
  lightyellow: '#ffffe0',
  greenyellow: '#adff2f',
  darkblue: '#00008b',
  darkred: '#8b0000',
  darkgreen: '#006400',
};

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const FUNCTIONAL =
  /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(0(?:\.\d+)?|1(?:\.0+)?|\.\d+)\s*)?\)$/i;
const COLOR_TEXT_MAX = 64;

/** The stored form of a colour, or null when the text is not one of the accepted forms. */
export function normalizeColor(input: unknown): string | null {
  if (typeof input !== 'string') return null;
  const text = input.trim();
  if (text === '' || text.length > COLOR_TEXT_MAX) return null;
  const keyword = Object.hasOwn(KEYWORDS, text.toLowerCase()) ? KEYWORDS[text.toLowerCase()] : undefined;
  if (keyword !== undefined) return keyword;
  const hex = HEX.exec(text);
  if (hex) {
    const digits = hex[1]!.toLowerCase();
    return '#' + (digits.length <= 4 ? [...digits].map((d) => d + d).join('') : digits);
  }
  const fn = FUNCTIONAL.exec(text);
  if (!fn) return null;
  const rgb = [fn[1], fn[2], fn[3]].map(Number);
  if (rgb.some((c) => c > 255)) return null;
  if (fn[4] === undefined) return `rgb(${rgb.join(', ')})`;
  return `rgba(${rgb.join(', ')}, ${Number(fn[4])})`;
}
