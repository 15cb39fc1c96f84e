// The page-wide toolbar owner slot through which the focused canvas (a rich-text canvas, a sketch,
// or a picture as itself or as a sketch owner while it takes markup) publishes its commands and
// state to the formatting and tool toolbars, and the page's shared ink tools (pen or eraser, ink,
// width). One owner at a time: registering an owner of any kind replaces the previous one and
// forgets its commands; calls from an owner that is not the current one are ignored.
import { DEFAULT_COLOR, DEFAULT_TOOL, DEFAULT_WIDTH, INKS, WIDTHS } from '../sketch/strokeDoc';

export type SketchTool = 'pen' | 'eraser';

export class SketchToolState {
  tool = $state<SketchTool>(DEFAULT_TOOL);
  color = $state(DEFAULT_COLOR);
  width = $state(DEFAULT_WIDTH);

  setTool(v: unknown): void {
    if (v === 'pen' || v === 'eraser') this.tool = v;
  }
  setColor(v: unknown): void {
    if (INKS.some((ink) => ink.color === v)) this.color = v as string;
  }
  setWidth(v: unknown): void {
    if (WIDTHS.includes(v as number)) this.width = v as number;
  }
  reset(): void {
    this.tool = DEFAULT_TOOL;
    this.color = DEFAULT_COLOR;
    this.width = DEFAULT_WIDTH;
  }
}

export const sketchTools = new SketchToolState();

export interface SketchCommands {
  setTool(v: SketchTool): void;
  setColor(v: string): void;
  setWidth(v: number): void;
  undo(): void;
  exitMode?(): void;
}

export interface SketchProjection {
  tool: SketchTool;
  color: string;
  width: number;
  canUndo: boolean;
  readOnly: boolean;
  exitLabel: string | null;
}

export interface PictureCommands {
  setRenderMode(v: string): void;
  setReflow(v: string): void;
  setSizingMode(v: string): void;
  setRotationSnap(v: number): void;
  setRotationStepDecimals(v: number): void;
  rotateBy(d: number): void;
  setRotation(r: number): void;
  resetRotation(): void;
  toggleCropEdit(): void;
  toggleAddHotspot(): void;
  toggleHotspotNav(): void;
  toggleMarkup(): void;
}

export interface PictureProjection {
  renderMode: string;
  reflow: string;
  sizingMode: string;
  rotationSnapDeg: number;
  rotationStepDecimals: number;
  rotation: number;
  addingHotspot: boolean;
  hotspotNav: boolean;
  markupMode: boolean;
  cropEdit: boolean;
  cropReason: string | null;
  hotspotReason: string | null;
  markupReason: string | null;
}

export type RichTextCommandName =
  | 'bold'
  | 'italic'
  | 'underline'
  | 'strike'
  | 'h1'
  | 'h2'
  | 'h3'
  | 'bulletList'
  | 'orderedList'
  | 'alignLeft'
  | 'alignCenter'
  | 'alignRight'
  | 'alignJustify'
  | 'clearCharacter'
  | 'link'
  | 'notebookLink';

export type RichTextCommands = Record<RichTextCommandName, () => void>;

export type RichTextValueKind = 'fontFamily' | 'fontSize' | 'textColor' | 'highlight';

export interface RichTextValueCommands {
  fontFamily(key: string): void;
  fontSize(px: number): void;
  textColor(color: string): void;
  highlight(color: string): void;
  numberFormat(format: unknown): void;
  clearNumberFormat(): void;
}

export type BlockType = 'paragraph' | 'heading1' | 'heading2' | 'heading3';

export interface RichTextProjection {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  blockType: BlockType;
  inBulletList: boolean;
  inOrderedList: boolean;
  fontFamily: string | null;
  fontSize: number | null;
  textColor: string | null;
  highlight: string | null;
  fontFamilyMixed: boolean;
  fontSizeMixed: boolean;
  /** The size the text is drawn at (a heading's own size inside a heading); null when the range holds several. */
  drawnFontSize: number | null;
  align: string;
  numericSelection: boolean;
  numberFormat: Record<string, unknown> | null;
  linkActive: boolean;
}

type Owner =
  | {
      kind: 'richText';
      id: string;
      commands: RichTextCommands;
      values: RichTextValueCommands;
      projection: RichTextProjection;
      focused: boolean;
    }
  | { kind: 'sketch'; id: string; commands: SketchCommands; projection: SketchProjection; focused: boolean }
  | { kind: 'picture'; id: string; commands: PictureCommands; projection: PictureProjection; focused: boolean };

const same = (a: object, b: object) => JSON.stringify(a) === JSON.stringify(b);

export class CanvasToolbarBridge {
  owner = $state.raw<Owner | null>(null);

  registerRichText(
    id: string,
    commands: RichTextCommands,
    projection: RichTextProjection,
    values: RichTextValueCommands,
  ): void {
    this.owner = { kind: 'richText', id, commands, values, projection, focused: true };
  }
  /** A rich-text owner's new projection; ignored unless it is the current owner and it changed. */
  update(id: string, projection: RichTextProjection): void {
    const o = this.owner;
    if (o?.kind === 'richText' && o.id === id && !same(o.projection, projection)) this.owner = { ...o, projection };
  }

  registerSketch(id: string, commands: SketchCommands, projection: SketchProjection): void {
    this.owner = { kind: 'sketch', id, commands, projection, focused: true };
  }
  updateSketch(id: string, projection: SketchProjection): void {
    const o = this.owner;
    if (o?.kind === 'sketch' && o.id === id && !same(o.projection, projection)) this.owner = { ...o, projection };
  }
  registerPicture(id: string, commands: PictureCommands, projection: PictureProjection): void {
    this.owner = { kind: 'picture', id, commands, projection, focused: true };
  }
  updatePicture(id: string, projection: PictureProjection): void {
    const o = this.owner;
    if (o?.kind === 'picture' && o.id === id && !same(o.projection, projection)) this.owner = { ...o, projection };
  }
  setFocused(id: string, focused: boolean): void {
    const o = this.owner;
    if (o !== null && o.id === id && o.focused !== focused) this.owner = { ...o, focused } as Owner;
  }
  clear(id: string): void {
    if (this.owner?.id === id) this.owner = null;
  }

  get richText(): Extract<Owner, { kind: 'richText' }> | null {
    return this.owner?.kind === 'richText' ? this.owner : null;
  }
  get sketch(): Extract<Owner, { kind: 'sketch' }> | null {
    return this.owner?.kind === 'sketch' ? this.owner : null;
  }
  get picture(): Extract<Owner, { kind: 'picture' }> | null {
    return this.owner?.kind === 'picture' ? this.owner : null;
  }

  run(name: RichTextCommandName): void {
    this.richText?.commands[name]?.();
  }
  runValue(kind: RichTextValueKind, value: string | number): void {
    const v = this.richText?.values;
    if (!v) return;
    if (kind === 'fontSize') v.fontSize(Number(value));
    else v[kind](String(value));
  }
  runNumberFormat(format: unknown): void {
    this.richText?.values.numberFormat(format);
  }
  runClearNumberFormat(): void {
    this.richText?.values.clearNumberFormat();
  }

  runSketchTool(v: SketchTool): void {
    this.sketch?.commands.setTool(v);
  }
  runSketchColor(v: string): void {
    this.sketch?.commands.setColor(v);
  }
  runSketchWidth(v: number): void {
    this.sketch?.commands.setWidth(v);
  }
  runSketchUndo(): void {
    this.sketch?.commands.undo();
  }
  /** The picture's setters by member; anything unknown is a text-flow choice. */
  runPicture(member: string, value: string | number): void {
    const c = this.picture?.commands;
    if (!c) return;
    if (member === 'renderMode') c.setRenderMode(String(value));
    else if (member === 'sizingMode') c.setSizingMode(String(value));
    else if (member === 'rotationSnapDeg') c.setRotationSnap(Number(value));
    else if (member === 'rotationStepDecimals') c.setRotationStepDecimals(Number(value));
    else c.setReflow(String(value));
  }
}

export const canvasToolbar = new CanvasToolbarBridge();
