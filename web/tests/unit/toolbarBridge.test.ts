// The page-wide toolbar owner slot: one owner of any kind at a time, projections and calls from an
// owner that is not the current one ignored, and the toolbar's calls reaching the current owner.
import { beforeEach, expect, it, vi } from 'vitest';
import type { RichTextCommands } from '../../src/lib/canvas/toolbarBridge.svelte';

type BridgeModule = typeof import('../../src/lib/canvas/toolbarBridge.svelte');
let B: BridgeModule;

beforeEach(async () => {
  vi.resetModules();
  B = await import('../../src/lib/canvas/toolbarBridge.svelte');
});

const names = [
  'bold',
  'italic',
  'underline',
  'strike',
  'h1',
  'h2',
  'h3',
  'bulletList',
  'orderedList',
  'alignLeft',
  'alignCenter',
  'alignRight',
  'alignJustify',
  'clearCharacter',
  'link',
  'notebookLink',
] as const;

function richTextOwner() {
  const calls: string[] = [];
  const commands = Object.fromEntries(names.map((n) => [n, () => void calls.push(n)])) as RichTextCommands;
  const values = {
    fontFamily: (v: string) => calls.push(`fontFamily ${v}`),
    fontSize: (v: number) => calls.push(`fontSize ${typeof v} ${v}`),
    textColor: (v: string) => calls.push(`textColor ${v}`),
    highlight: (v: string) => calls.push(`highlight ${v}`),
    numberFormat: (f: unknown) => calls.push(`numberFormat ${JSON.stringify(f)}`),
    clearNumberFormat: () => calls.push('clearNumberFormat'),
  };
  return { calls, commands, values };
}

const projection = (bold = false) => ({
  bold,
  italic: false,
  underline: false,
  strike: false,
  blockType: 'paragraph' as const,
  inBulletList: false,
  inOrderedList: false,
  fontFamily: null,
  fontSize: null,
  textColor: null,
  highlight: null,
  fontFamilyMixed: false,
  fontSizeMixed: false,
  drawnFontSize: 16,
  align: 'left',
  numericSelection: false,
  numberFormat: null,
  linkActive: false,
});

const sketchCommands = (calls: string[]) => ({
  setTool: (v: string) => calls.push(`tool ${v}`),
  setColor: (v: string) => calls.push(`color ${v}`),
  setWidth: (v: number) => calls.push(`width ${v}`),
  undo: () => calls.push('undo'),
});
const sketchProjection = {
  tool: 'pen' as const,
  color: '#000',
  width: 2,
  canUndo: false,
  readOnly: false,
  exitLabel: null,
};

it('passes the toolbar calls to the current rich-text owner, values by kind', () => {
  const bridge = new B.CanvasToolbarBridge();
  const a = richTextOwner();
  bridge.registerRichText('a', a.commands, projection(), a.values);
  bridge.run('bold');
  bridge.run('notebookLink');
  bridge.runValue('fontSize', '18');
  bridge.runValue('textColor', '#aabbcc');
  bridge.runNumberFormat({ style: 'percent' });
  bridge.runClearNumberFormat();
  expect(a.calls).toEqual([
    'bold',
    'notebookLink',
    'fontSize number 18',
    'textColor #aabbcc',
    'numberFormat {"style":"percent"}',
    'clearNumberFormat',
  ]);
});

it('keeps one owner of any kind: registering replaces, stale updates and clears are ignored', () => {
  const bridge = new B.CanvasToolbarBridge();
  const a = richTextOwner();
  const sketchCalls: string[] = [];
  bridge.registerRichText('a', a.commands, projection(), a.values);
  bridge.registerSketch('s', sketchCommands(sketchCalls), sketchProjection);
  // The rich-text owner's commands are forgotten.
  bridge.run('bold');
  bridge.runValue('fontFamily', 'serif');
  expect(a.calls).toEqual([]);
  expect(bridge.richText).toBeNull();
  // A projection or a clear from the replaced owner changes nothing.
  bridge.update('a', projection(true));
  bridge.clear('a');
  expect(bridge.sketch?.id).toBe('s');
  bridge.runSketchTool('eraser');
  expect(sketchCalls).toEqual(['tool eraser']);
  // The rich-text owner comes back; its own projection updates land, an equal one keeps the object.
  bridge.registerRichText('a', a.commands, projection(), a.values);
  bridge.update('a', projection(true));
  expect(bridge.richText?.projection.bold).toBe(true);
  const before = bridge.owner;
  bridge.update('a', projection(true));
  expect(bridge.owner).toBe(before);
  bridge.setFocused('a', false);
  expect(bridge.richText?.focused).toBe(false);
  bridge.runSketchUndo();
  expect(sketchCalls).toEqual(['tool eraser']);
  bridge.clear('a');
  expect(bridge.owner).toBeNull();
});
