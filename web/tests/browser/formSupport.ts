// What the form browser tests share: rich-text fields and answers tables made over the bridge, an
// answers table's columns and rows read with sqlite3, a page of the open notebook chosen in the
// tree, and the press of "Submit form".
import type { Page } from 'playwright-core';
import { sqliteJson, type Session } from './harness';
import { call, placeRestored, settled } from './canvasSupport';

export const doc = (text: string) =>
  JSON.stringify({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] });

/** A rich-text canvas at (40, y) holding `text`, with `settings` (a field marker or none). */
export async function textField(s: Session, page: string, y: number, text: string, settings: unknown): Promise<string> {
  const made = (await call(s, 'create_rich_text_instance', {
    page_id: page,
    x: 40,
    y,
    width: 400,
    height: 120,
    z_index: 1,
    settings: JSON.stringify(settings),
  })) as { id: string };
  await call(s, 'set_rich_text_instance_doc', { instance_id: made.id, data: doc(text), schema_version: 1 });
  return made.id;
}

/** An empty answers table on the page, bound as the form's destination. */
export async function answersTable(s: Session, page: string, marker: unknown = { ownedByForm: true }): Promise<string> {
  const id = (
    (await call(s, 'create_blank_form_target', {
      page_id: page,
      x: 24,
      y: 700,
      width: 480,
      height: 200,
      z_index: 1,
      settings: JSON.stringify({ formTarget: marker }),
    })) as { id: string }
  ).id;
  await call(s, 'set_node_settings', {
    node_id: page,
    settings: JSON.stringify({ formDestination: { kind: 'canvas', id } }),
  });
  return id;
}

export const columnsOf = (db: string, target: string) =>
  sqliteJson(
    db,
    `SELECT c.col_key, c.name FROM dataset_columns c JOIN datasets d ON d.id = c.dataset_id WHERE d.instance_id = '${target}' ORDER BY c.position`,
  ) as { col_key: string; name: string }[];

export const rowsOf = (db: string, target: string) =>
  (
    sqliteJson(
      db,
      `SELECT r.cells FROM dataset_rows r JOIN datasets d ON d.id = r.dataset_id WHERE d.instance_id = '${target}' ORDER BY r.rowid`,
    ) as { cells: string }[]
  ).map((r) => JSON.parse(r.cells) as Record<string, string>);

/** Selects the page `name` of the open notebook in the tree (expanding the notebook first). */
export async function choosePage(page: Page, notebook: string, name: string): Promise<void> {
  const row = (text: string) =>
    page.locator('.tree-row', { has: page.locator('.name', { hasText: new RegExp(`^${text}$`) }) });
  await placeRestored(page);
  if ((await row(name).count()) === 0) await row(notebook).locator('.caret').click();
  await row(name).click();
  await page.waitForSelector('.vx-page-content');
}

/**
 * Presses "Submit form" once the page has loaded what it shows: every command it sent is answered.
 * A press before its canvases have arrived finds no fields, as it would for a person that quick.
 */
export async function submit(s: Session): Promise<void> {
  await settled(s);
  await s.page.getByRole('button', { name: 'Submit form' }).click();
}
