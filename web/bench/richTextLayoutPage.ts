// The page side of the text layout benchmark: a 2,000-paragraph document laid out by our engine
// against the browser laying out the same text in a plain div and reflowing a contenteditable
// element after one typed character.
import { Fragment } from 'prosemirror-model';
import { BlockLayoutCache, layoutDocument } from '../src/lib/richtext/layout/lineLayout';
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

export function run(rounds: number): Record<string, number> {
  const host = document.createElement('div');
  host.style.cssText = `position:absolute;left:0;top:0;width:${WIDTH}px;font:16px/24px sans-serif;`;
  document.body.appendChild(host);

  // Ours: the first full layout (measuring included), then one typed character.
  const firstOurs: number[] = [];
  const typedOurs: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const measurer = createMeasurer(host);
    const cache = new BlockLayoutCache();
    const input = { covered: [], width: WIDTH, height: 400, lineHeight: 24, gutter: 5, cacheKey: 'bench', measure: measurer.measure };
    const before = schema.nodeFromJSON(docJson());
    // The typed character as the editor makes it: unchanged blocks stay the same node objects.
    const at = before.child(1000);
    const after = before.copy(before.content.replaceChild(1000, at.copy(at.content.append(Fragment.from(schema.text('x'))))));
    let t = performance.now();
    layoutDocument({ ...input, doc: before }, cache);
    firstOurs.push(performance.now() - t);
    t = performance.now();
    layoutDocument({ ...input, doc: after }, cache);
    typedOurs.push(performance.now() - t);
  }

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
    typedEditable: median(typedEditable),
  };
}

(window as unknown as { benchRun: typeof run }).benchRun = run;
