// The Tab key as the page's handlers must read it in every engine.

/**
 * True for Tab and Shift+Tab. WebKitGTK names Shift+Tab (GDK's ISO_Left_Tab) "Unidentified";
 * its code still names the Tab key.
 */
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}
