// The page side of the text layout benchmark: a 2,000-paragraph document laid out by our engine
// against the browser laying out the same text in a plain div, and our re-layout plus redraw
// (pieces around the visible part, caret, positioned elements written and laid out) against the
// browser reflowing a contenteditable element after one typed character.
import { Fragment } from 'prosemirror-model';
import { BlockLayoutCache, layoutDocument, type LayoutResult, type Measure } from '../src/lib/richtext/layout/lineLayout';
import { drawnPieces } from '../src/lib/richtext/layout/drawing';
import { drawnGeometry } from '../src/lib/richtext/layout/geometry';
import { createMeasurer } from '../src/lib/richtext/layout/measure';
import { textContainerSchema as schema } from '../src/lib/richtext/schema';

const PARAGRAPHS = 2000;
const WIDTH = 600;
const sentence = (k: number) => `Paragraph ${k} holds plain words, a price of $1,234.50, a path like src/lib/fooBar.ts and more text to wrap.`;

function docJson() {
  return {
    type: 'doc',
    content: Array.from({ length: PARAGRAPHS }, (_, k) => ({ type: 'paragraph', content: [{ type: 'text', text: sentence(k) }] })),
  };
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
}

// The drawing as the canvas does it: the pieces within one view height of the visible part, the
// caret, each written to a positioned element inside one positioned group per block (a brick that
// stays where it was keeps its element, like the component's keyed lists; text and style are
// written only when they changed), then the page laid out again.
const VIEW_HEIGHT = 400;
let drawnElements = new Map<string, HTMLElement>();
let drawnGroups = new Map<number, HTMLElement>();
let caretElement: HTMLElement | null = null;
function redraw(surface: HTMLElement, doc: Parameters<typeof drawnGeometry>[0], layout: LayoutResult, measure: Measure, caretPos: number): void {
  const geometry = drawnGeometry(doc, layout, 24, measure);
  const caret = geometry.caret(caretPos);
  const scrollTop = Math.max(0, caret.y - VIEW_HEIGHT / 2);
  const pieces = drawnPieces(layout, { scrollTop, viewHeight: VIEW_HEIGHT, selection: geometry.selection(caretPos, caretPos) });
  const content = surface.firstElementChild as HTMLElement;
  content.style.transform = `translateY(${-scrollTop}px)`;
  const live = new Map<string, HTMLElement>();
  const groups = new Map<number, HTMLElement>();
  for (const b of pieces.bricks) {
    let g = groups.get(b.group);
    if (g === undefined) {
      g = drawnGroups.get(b.group);
      if (g === undefined) {
        g = content.appendChild(document.createElement('div'));
        g.style.cssText = `position:absolute;left:0;top:${b.group}px;width:100%;contain:layout style`;
      }
      groups.set(b.group, g);
    }
    let el = drawnElements.get(b.key);
    if (el === undefined || el.parentElement !== g) g.appendChild((el = document.createElement('span')));
    live.set(b.key, el);
  }
  for (const [key, el] of drawnElements) if (live.get(key) !== el) el.remove();
  for (const [top, g] of drawnGroups) if (!groups.has(top)) g.remove();
  drawnElements = live;
  drawnGroups = groups;
  caretElement ??= content.appendChild(document.createElement('div'));
  const write = (el: HTMLElement & { drawn?: string }, text: string, style: string) => {
    if (el.textContent !== text) el.textContent = text;
    if (el.drawn !== style) el.setAttribute('style', (el.drawn = style));
  };
  for (const b of pieces.bricks) {
    const style = `position:absolute;white-space:pre;left:${b.x}px;top:${b.y - b.group}px;width:${b.width}px;height:${b.height}px;line-height:${b.height}px;font-weight:${b.style.bold ? 700 : 400}`;
    write(live.get(b.key)!, b.text, style);
  }
  write(caretElement, '', `position:absolute;left:${caret.x}px;top:${caret.y}px;width:2px;height:${caret.height}px;background:#000`);
  void surface.offsetHeight;
  void caretElement.getBoundingClientRect();
}

export function run(rounds: number): Record<string, number> {
  const host = document.createElement('div');
  host.style.cssText = `position:absolute;left:0;top:0;width:${WIDTH}px;font:16px/24px sans-serif;`;
  document.body.appendChild(host);

  const surface = document.createElement('div');
  surface.style.cssText = `position:absolute;left:0;top:0;width:${WIDTH}px;height:${VIEW_HEIGHT}px;overflow:hidden;font:16px/24px sans-serif;`;
  surface.appendChild(document.createElement('div'));
  document.body.appendChild(surface);

  // Ours: the first full layout (measuring included), then one typed character (re-layout and redraw).
  const firstOurs: number[] = [];
  const typedOurs: number[] = [];
  const typedRedraw: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const measurer = createMeasurer(host);
    const cache = new BlockLayoutCache();
    const input = { covered: [], width: WIDTH, height: 400, lineHeight: 24, gutter: 5, cacheKey: 'bench', measure: measurer.measure };
    const before = schema.nodeFromJSON(docJson());
    // The typed character as the editor makes it: unchanged blocks stay the same node objects.
    const at = before.child(1000);
    const after = before.copy(before.content.replaceChild(1000, at.copy(at.content.append(Fragment.from(schema.text('x'))))));
    let caretPos = 0;
    after.forEach((node, offset, index) => {
      if (index === 1000) caretPos = offset + node.nodeSize - 1;
    });
    let t = performance.now();
    const first = layoutDocument({ ...input, doc: before }, cache);
    firstOurs.push(performance.now() - t);
    redraw(surface, before, first, measurer.measure, caretPos - 1);
    t = performance.now();
    const typed = layoutDocument({ ...input, doc: after }, cache);
    const laid = performance.now();
    redraw(surface, after, typed, measurer.measure, caretPos);
    typedOurs.push(performance.now() - t);
    typedRedraw.push(performance.now() - laid);
  }
  surface.remove();
  drawnElements = new Map();
  drawnGroups = new Map();
  caretElement = null;

  // The browser: the same text in a div, then a contenteditable element after one typed character.
  const html = Array.from({ length: PARAGRAPHS }, (_, k) => `<p style="margin:0">${sentence(k)}</p>`).join('');
  const firstDiv: number[] = [];
  const typedEditable: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const div = document.createElement('div');
    div.style.cssText = `width:${WIDTH}px;font:16px/24px sans-serif;`;
    document.body.appendChild(div);
    let t = performance.now();
    div.innerHTML = html;
    void div.offsetHeight;
    firstDiv.push(performance.now() - t);
    div.contentEditable = 'true';
    const text = div.children[1000]!.firstChild as Text;
    void div.offsetHeight;
    t = performance.now();
    text.appendData('x');
    void div.offsetHeight;
    void div.children[1999]!.getBoundingClientRect();
    typedEditable.push(performance.now() - t);
    div.remove();
  }
  host.remove();
  return {
    firstOurs: median(firstOurs),
    firstDiv: median(firstDiv),
    typedOurs: median(typedOurs),
    typedRedraw: median(typedRedraw),
    typedEditable: median(typedEditable),
  };
}

(window as unknown as { benchRun: typeof run }).benchRun = run;
