// Stroke documents: reading with repair, writing with bounded precision, simplification against a
// plainly recursive reference, the drawn paths, eraser distances, visible strokes and the undo list.
import { describe, expect, it } from 'vitest';
import {
  displayedColour,
  eraserHit,
  finishStroke,
  pushUndo,
  readStrokeDoc,
  simplifyPoints,
  strokePaths,
  undoInk,
  visibleStrokes,
  writeStrokeDoc,
  type Stroke,
  type UndoOp,
} from '../../src/lib/sketch/strokeDoc';

const stroke = (id: string, points: [number, number, number?][], width = 2): Stroke => ({
  id,
  points: points.map(([x, y, p]) => ({ x, y, p: p ?? 0.5 })),
  color: '#111111',
  width,
  tool: 'pen',
});

describe('reading a stored text', () => {
  it('repairs a stroke without version, pressures, colour, width or id, and is not lossy', () => {
    const r = readStrokeDoc('{"strokes":[{"points":[{"x":2,"y":-1},{"x":0.5,"y":0.5}]}]}');
    expect(r.status).toBe('ok');
    expect(r.lossy).toBe(false);
    expect(r.forwardNewer).toBe(false);
    expect(r.doc.v).toBe(1);
    const [s] = r.doc.strokes;
    expect(s!.points).toEqual([
      { x: 1, y: 0, p: 0.5 },
      { x: 0.5, y: 0.5, p: 0.5 },
    ]);
    expect([s!.color, s!.width, s!.tool]).toEqual(['#111111', 2, 'pen']);
    expect(s!.id).toMatch(/^recovered-\d+$/);
  });

  it.each([
    ['no text', null, undefined, 'empty', false, false],
    ['blank', '  ', undefined, 'empty', false, false],
    ['not JSON', '{', undefined, 'corrupt', true, false],
    ['an array', '[]', undefined, 'corrupt', true, false],
    ['no strokes array', '{"v":1}', undefined, 'corrupt', true, false],
    ['version 2, no strokes', '{"v":2,"strokes":[]}', undefined, 'empty', false, true],
    ['row schema version 2', '{"v":1,"strokes":[]}', 2, 'empty', false, true],
    ['only unusable strokes', '{"v":1,"strokes":[1,{"points":[{"x":0,"y":0}]}]}', undefined, 'corrupt', true, false],
  ] as const)('%s → %s', (_, text, version, status, lossy, newer) => {
    const r = readStrokeDoc(text, version);
    expect([r.status, r.lossy, r.forwardNewer, r.doc.strokes.length]).toEqual([status, lossy, newer, 0]);
  });

  it('drops a stroke with one valid point of three, and counts what went', () => {
    const r = readStrokeDoc(
      JSON.stringify({
        v: 1,
        strokes: [
          { id: 'a', points: [{ x: 0.1, y: 0.1 }, { x: 'no', y: 0 }, null] },
          {
            id: 'b',
            points: [
              { x: 0, y: 0, p: 7 },
              { x: 1, y: 1, p: -1 },
            ],
          },
        ],
      }),
    );
    expect(r.status).toBe('ok');
    expect(r.lossy).toBe(true);
    expect(r.dropped).toEqual({ strokes: 1, points: 3 });
    expect(r.doc.strokes.map((s) => s.id)).toEqual(['b']);
    expect(r.doc.strokes[0]!.points.map((p) => p.p)).toEqual([1, 0.5]);
  });
});

describe('writing', () => {
  it('rounds x to 4 decimals and raises pressure to at least 0.01 with 2 decimals', () => {
    const text = writeStrokeDoc([
      stroke('a', [
        [0.123456, 1.5, 0.004],
        [0.5, 0.25, 0.456],
      ]),
    ]);
    expect(JSON.parse(text)).toEqual({
      v: 1,
      strokes: [
        {
          id: 'a',
          points: [
            { x: 0.1235, y: 1, p: 0.01 },
            { x: 0.5, y: 0.25, p: 0.46 },
          ],
          color: '#111111',
          width: 2,
          tool: 'pen',
        },
      ],
    });
    expect(Object.keys(JSON.parse(text).strokes[0])).toEqual(['id', 'points', 'color', 'width', 'tool']);
    expect(writeStrokeDoc([])).toBe('{"v":1,"strokes":[]}');
  });
});

// A reference written the textbook way, recursively.
function recursiveDp(pts: { x: number; y: number }[], tol: number): { x: number; y: number }[] {
  if (pts.length <= 2) return pts;
  const a = pts[0]!;
  const b = pts[pts.length - 1]!;
  let best = 0;
  let index = -1;
  for (let i = 1; i < pts.length - 1; i++) {
    const p = pts[i]!;
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const len2 = dx * dx + dy * dy;
    let d: number;
    if (len2 === 0) d = Math.hypot(p.x - a.x, p.y - a.y);
    else {
      const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
      d = Math.hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
    }
    if (d > best) {
      best = d;
      index = i;
    }
  }
  if (best <= tol) return [a, b];
  const left = recursiveDp(pts.slice(0, index + 1), tol);
  const right = recursiveDp(pts.slice(index), tol);
  return [...left.slice(0, -1), ...right];
}

describe('simplification', () => {
  it('keeps the two ends of 50 points on a line; a click makes no stroke', () => {
    const line = stroke(
      'l',
      Array.from({ length: 50 }, (_, i) => [0.1 + i * 0.01, 0.2 + i * 0.005] as [number, number]),
    );
    expect(finishStroke(line)!.points).toEqual([line.points[0], line.points[49]]);
    expect(finishStroke(stroke('c', [[0.3, 0.3]]))).toBeNull();
  });

  it('matches the recursive reference on random polylines', () => {
    let seed = 7;
    const rand = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
    for (let round = 0; round < 200; round++) {
      const n = 3 + Math.floor(rand() * 60);
      let x = rand();
      let y = rand();
      const pts = Array.from({ length: n }, () => ({
        x: (x += (rand() - 0.5) * 0.01),
        y: (y += (rand() - 0.5) * 0.01),
      }));
      expect(simplifyPoints(pts, 0.001)).toEqual(recursiveDp(pts, 0.001));
    }
  });
});

describe('drawing', () => {
  it('splits a stroke into runs of equal quantised width, scaled to the area', () => {
    const s = stroke(
      'a',
      [
        [0, 0, 0.5],
        [0.5, 0.5, 0.5],
        [1, 1, 0.5],
        [1, 0, 1],
      ],
      2,
    );
    expect(strokePaths(s, 200, 100)).toEqual([
      { d: 'M 0 0 L 100 50 L 200 100', width: 2, color: '#111111' },
      { d: 'M 200 100 L 200 0', width: 3, color: '#111111' },
    ]);
    expect(
      strokePaths(
        stroke(
          'b',
          [
            [0.5, 0.5, 0.01],
            [0.6, 0.6, 0.01],
          ],
          1,
        ),
        0,
        0,
      )[0]!.width,
    ).toBe(1);
  });

  it('mixes an unreadable ink towards contrast unless corrections are off', () => {
    expect(displayedColour('#111111', [17, 17, 17], true)).not.toBe('#111111');
    expect(displayedColour('#111111', [17, 17, 17], false)).toBe('#111111');
    expect(displayedColour('#111111', [255, 255, 255], true)).toBe('#111111');
    expect(displayedColour('red', [0, 0, 0], true)).toBe('red');
  });
});

describe('eraser', () => {
  const horizontal = stroke(
    'h',
    [
      [0, 0.5],
      [1, 0.5],
    ],
    4,
  );
  it.each([
    ['mouse slop reaches 8 + width / 2', 100, 50 + 10, 8, 'h'],
    ['just beyond it', 100, 50 + 10.5, 8, null],
    ['touch slop reaches 22 + width / 2', 100, 50 + 24, 22, 'h'],
  ] as const)('%s', (_, x, y, slop, hit) => {
    expect(eraserHit([horizontal], x, y, 200, 100, slop)?.id ?? null).toBe(hit);
  });
  it('takes the topmost stroke', () => {
    const top = stroke('t', [
      [0, 0.5],
      [1, 0.5],
    ]);
    expect(eraserHit([horizontal, top], 50, 50, 200, 100, 8)!.id).toBe('t');
  });
});

describe('visible strokes and undo', () => {
  it('loaded then drawn, each id once, minus the erased', () => {
    const a = stroke('a', [
      [0, 0],
      [1, 1],
    ]);
    const b = stroke('b', [
      [0, 0],
      [1, 1],
    ]);
    expect(
      visibleStrokes(
        [a, b],
        [
          { ...a, color: '#c0392b' },
          stroke('c', [
            [0, 0],
            [1, 1],
          ]),
        ],
        new Set(['b']),
      ).map((s) => [s.id, s.color]),
    ).toEqual([
      ['a', '#111111'],
      ['c', '#111111'],
    ]);
  });
  it('101 draws allow 100 undos; an empty erase is not recorded', () => {
    let list: UndoOp[] = [];
    for (let i = 0; i < 101; i++) list = pushUndo(list, { kind: 'draw', id: `s${i}` });
    expect(list).toHaveLength(100);
    expect(list[0]).toEqual({ kind: 'draw', id: 's1' });
    expect(pushUndo([], { kind: 'erase', ids: [] })).toEqual([]);
  });
  it('undo takes back the newest draw or erase and says which', () => {
    const a = stroke('a', [
      [0, 0],
      [1, 1],
    ]);
    const b = stroke('b', [
      [0, 0],
      [1, 1],
    ]);
    const c = stroke('c', [
      [0, 0],
      [1, 1],
    ]);
    const undoList: UndoOp[] = [
      { kind: 'draw', id: 'c' },
      { kind: 'erase', ids: ['a', 'b'] },
    ];
    const first = undoInk({ strokes: [a, b, c], erased: new Set(['a', 'b', 'x']), undoList });
    expect(first?.message).toBe('2 strokes restored');
    expect([...first!.ink.erased]).toEqual(['x']);
    const second = undoInk(first!.ink);
    expect(second?.message).toBe('Stroke removed');
    expect(second!.ink.strokes.map((s) => s.id)).toEqual(['a', 'b']);
    expect(second!.ink.undoList).toEqual([]);
    expect(undoInk(second!.ink)).toBeNull();
    expect(undoList).toHaveLength(2); // the caller's list is not changed
  });
});
