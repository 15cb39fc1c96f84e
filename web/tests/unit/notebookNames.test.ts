// Names and paths of notebooks: the name check, the shown name and the added extension.
import { describe, expect, it } from 'vitest';
import { notebookDisplayName, validateNotebookName, withNotebookExtension } from '../../src/lib/notebook/notebookNames';

describe('validateNotebookName', () => {
  const cases: [string, string | null][] = [
    ['   ', 'Enter a name.'],
    ['', 'Enter a name.'],
    ['.x', 'Name can’t start with a dot.'],
    ['a/b', 'Name can’t contain / or \\.'],
    ['a\\b', 'Name can’t contain / or \\.'],
    ['x'.repeat(121), 'Name must be 120 characters or fewer.'],
    ['x'.repeat(120), null],
    // Counted in UTF-16 code units: 60 astral characters are 120 units, 61 are 122.
    ['😀'.repeat(60), null],
    ['😀'.repeat(61), 'Name must be 120 characters or fewer.'],
    ['a\u0007b', 'Name can’t contain control characters.'],
    ['a\u001fb', 'Name can’t contain control characters.'],
    ['  Trip  ', null],
    // The first rule that applies wins: length before separators before the dot.
    ['./' + 'x'.repeat(130), 'Name must be 120 characters or fewer.'],
    ['.a/b', 'Name can’t contain / or \\.'],
  ];
  it.each(cases)('%j → %j', (name, message) => expect(validateNotebookName(name)).toBe(message));
});

describe('notebookDisplayName', () => {
  const cases: [string, string][] = [
    ['/home/u/Trip.quillstow/', 'Trip'],
    ['/home/u/Trip', 'Trip'],
    ['Trip.QUILLSTOW', 'Trip'],
    ['C:\\Users\\u\\Work.quillstow\\\\', 'Work'],
    ['/home/u/a.quillstow.quillstow', 'a.quillstow'],
  ];
  it.each(cases)('%j → %j', (path, name) => expect(notebookDisplayName(path)).toBe(name));
});

describe('withNotebookExtension', () => {
  const cases: [string, string][] = [
    ['Notebook', 'Notebook.quillstow'],
    ['/tmp/Trip', '/tmp/Trip.quillstow'],
    ['Trip.QUILLSTOW/', 'Trip.QUILLSTOW'],
    ['/tmp/Trip.quillstow', '/tmp/Trip.quillstow'],
    ['/tmp/Trip.quillstow//', '/tmp/Trip.quillstow'],
  ];
  it.each(cases)('%j → %j', (path, out) => expect(withNotebookExtension(path)).toBe(out));
});
