// Names and paths of notebook bundles as the picker shows and makes them: the check of a new
// notebook's name, the name shown for a path, and the bundle extension added to a chosen path.

export const NOTEBOOK_EXTENSION = '.quillstow';
export const NOTEBOOK_NAME_MAX = 120;
export const NOTEBOOK_PATH_MAX = 4096;

function dropTrailingSeparators(path: string): string {
  return path.replace(/[/\\]+$/, '');
}

function endsWithExtension(text: string): boolean {
  return text.toLowerCase().endsWith(NOTEBOOK_EXTENSION);
}

/** The first complaint about a new notebook's name, or null when the name will do. */
export function validateNotebookName(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Enter a name.';
  // The limit counts UTF-16 code units, as the input's maxlength does.
  if (trimmed.length > NOTEBOOK_NAME_MAX) return 'Name must be 120 characters or fewer.';
  if (/[/\\]/.test(trimmed)) return 'Name can’t contain / or \\.';
  if (trimmed.startsWith('.')) return 'Name can’t start with a dot.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f]/.test(trimmed)) return 'Name can’t contain control characters.';
  return null;
}

/** The notebook's name as the picker shows it: the last path segment without the extension. */
export function notebookDisplayName(path: string): string {
  const segments = dropTrailingSeparators(path).split(/[/\\]/);
  const last = segments[segments.length - 1] ?? '';
  return endsWithExtension(last) ? last.slice(0, last.length - NOTEBOOK_EXTENSION.length) : last;
}

/** The path with the bundle extension, added only when it is not there in any case. */
export function withNotebookExtension(path: string): string {
  const bare = dropTrailingSeparators(path);
  return endsWithExtension(bare) ? bare : bare + NOTEBOOK_EXTENSION;
}
