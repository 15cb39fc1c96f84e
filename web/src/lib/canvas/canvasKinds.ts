// What each canvas kind is on the page: the words it is shown by in each place and the parts that
// draw it, one row per kind the native instance store knows. The generated map types the kinds, so
// a kind without a row, or a row without one of its entries, fails the type check.
import type { InstanceDto } from '../ipc/commands.gen';

export type CanvasKind = InstanceDto['kind'];

/** What stands in for a canvas body that failed: its role, its accessible name and its text. */
export interface StandIn {
  role: 'note' | 'img';
  label: string;
  text: string;
}

/** The frame's accessible name; a picture's differs while it is cropped or a template's placeholder. */
export interface FrameNames {
  plain: string;
  cropped?: string;
  placeholder?: string;
}

export interface KindDescriptor {
  /** A link target's label when it has no text, caption or title of its own. */
  targetWord: string;
  /** The item inspector's "Type" row. */
  typeWord: string;
  /** The notebook picker's title of a canvas without a label. */
  pickerWord: string;
  /** The edit action's label while the canvas is selected. */
  editLabel: string;
  /** Whether the edit action reads "Done" while the canvas is being edited. */
  doneWhileEditing: boolean;
  frameNames: FrameNames;
  /** What the two-press delete calls it. */
  deleteNoun: string;
  /** What draws it: a frame with the kind's own body, the calendar layer or the table layer. */
  drawnBy: 'frame' | 'calendar layer' | 'table layer';
  /** Whether it pushes text aside (one layer in the page's host); a focus on its frame selects it. */
  occludes: boolean;
  /** The stand-in of a kind whose body the frame shows; null for a kind its layer draws. */
  standIn: StandIn | null;
}

export const CANVAS_KINDS = {
  rich_text: {
    targetWord: 'Note',
    typeWord: 'Rich text',
    pickerWord: 'Text',
    editLabel: 'Edit text',
    doneWhileEditing: false,
    frameNames: {
      plain:
        'Rich Text canvas (click to select; drag inside to move; drag an edge or corner to resize; click again to edit)',
    },
    deleteNoun: 'canvas',
    drawnBy: 'frame',
    occludes: false,
    standIn: {
      role: 'note',
      label: 'This rich text canvas could not be displayed',
      text: 'Rich text canvas unavailable',
    },
  },
  sketch: {
    targetWord: 'Sketch',
    typeWord: 'Sketch',
    pickerWord: 'sketch',
    editLabel: 'Draw',
    doneWhileEditing: false,
    frameNames: {
      plain:
        'Sketch canvas (click to select; drag inside to move; drag an edge or corner to resize; once selected, drag inside to draw)',
    },
    deleteNoun: 'sketch',
    drawnBy: 'frame',
    occludes: false,
    standIn: { role: 'img', label: 'This sketch canvas could not be displayed', text: 'Sketch canvas unavailable' },
  },
  picture: {
    targetWord: 'Caption not available',
    typeWord: 'Picture',
    pickerWord: 'Picture',
    editLabel: 'Adjust picture',
    doneWhileEditing: true,
    frameNames: {
      plain: 'Picture (click to select; drag inside to move; drag an edge or corner to resize; Delete to remove)',
      cropped:
        'Picture (cropped; click to select, then drag to pan; drag an edge or corner to resize; Delete to remove)',
      placeholder: 'Empty picture (template)',
    },
    deleteNoun: 'picture',
    drawnBy: 'frame',
    occludes: true,
    standIn: { role: 'img', label: 'This picture could not be displayed', text: 'Picture unavailable' },
  },
  calendar: {
    targetWord: 'Calendar',
    typeWord: 'Calendar',
    pickerWord: 'Calendar',
    editLabel: 'Browse calendar events',
    doneWhileEditing: true,
    frameNames: { plain: 'calendar' },
    deleteNoun: 'calendar',
    drawnBy: 'calendar layer',
    occludes: true,
    standIn: null,
  },
  database: {
    targetWord: 'Table',
    typeWord: 'Table (imported)',
    pickerWord: 'Table',
    editLabel: 'Enter table',
    doneWhileEditing: false,
    frameNames: { plain: 'database' },
    deleteNoun: 'data table',
    drawnBy: 'table layer',
    occludes: true,
    standIn: null,
  },
  spreadsheet: {
    targetWord: 'Spreadsheet',
    typeWord: 'Spreadsheet',
    pickerWord: 'Sheet',
    editLabel: 'Enter spreadsheet',
    doneWhileEditing: false,
    frameNames: { plain: 'spreadsheet' },
    deleteNoun: 'table',
    drawnBy: 'table layer',
    occludes: true,
    standIn: null,
  },
} as const satisfies Record<CanvasKind, KindDescriptor>;

/** The kinds whose body the frame shows (a stand-in takes its place when it fails). */
export type BodyKind = {
  [K in CanvasKind]: (typeof CANVAS_KINDS)[K]['standIn'] extends null ? never : K;
}[CanvasKind];

/**
 * The row of a kind as the page met it: a notebook written by a newer version may hold a kind this
 * page does not know, which has no row; each caller then shows the kind's own word.
 */
export function kindRow(kind: string): KindDescriptor | undefined {
  return Object.hasOwn(CANVAS_KINDS, kind) ? CANVAS_KINDS[kind as CanvasKind] : undefined;
}
