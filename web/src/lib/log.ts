// Diagnostics of the page: debug entries only, never shown to the user.

export function debugLog(tag: string, fields: Record<string, unknown>): void {
  console.debug(tag, fields);
}
