// What the table browser tests share: a choice in the new-canvas menu, a rectangle for canvases
// made over the bridge, a settings text read with jq, and a table's columns read with sqlite3.
import { execFileSync } from 'node:child_process';
import { sqliteJson, type Session } from './harness';

export const LOADED_MS = 150_000;

export async function menu(s: Session, label: string): Promise<void> {
  await s.page.getByRole('button', { name: 'New canvas' }).click();
  await s.page.getByRole('menuitem', { name: label, exact: true }).click();
}

export const place = (pageId: string, x = 500, y = 500) => ({
  page_id: pageId,
  x,
  y,
  width: 200,
  height: 100,
  z_index: 1,
  settings: '{}',
});

export const jqOn = (text: string, filter: string): unknown =>
  JSON.parse(execFileSync('jq', ['-c', filter], { input: text, encoding: 'utf8' }));

export const columnsOf = (db: string, id: string) =>
  sqliteJson(
    db,
    `SELECT c.name, c.position FROM dataset_columns c JOIN datasets d ON d.id = c.dataset_id WHERE d.instance_id = '${id}' ORDER BY c.position`,
  ) as { name: string; position: number }[];
