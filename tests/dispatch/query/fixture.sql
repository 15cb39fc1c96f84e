-- A notebook for whole queries: two notebooks with a group, pages, notes, pictures, a calendar,
-- three tables (two of them hidden, by the number 1 and by JSON true), tags and metadata, and
-- index rows written by hand as the writers would have written them. Ids are 36 characters.
INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) VALUES
  ('nb000000-0000-4000-8000-000000000001', 'notebook', NULL, 'Journal', 'a0', 1, 1),
  ('gr000000-0000-4000-8000-000000000001', 'group', 'nb000000-0000-4000-8000-000000000001', 'Alpha trips', 'a0', 1, 1),
  ('pg000000-0000-4000-8000-000000000001', 'page', 'gr000000-0000-4000-8000-000000000001', 'alpha', 'a0', 1, 1),
  ('pg000000-0000-4000-8000-000000000002', 'page', 'nb000000-0000-4000-8000-000000000001', 'Beta', 'a1', 1, 1),
  ('nb000000-0000-4000-8000-000000000002', 'notebook', NULL, 'Alpha archive', 'a1', 1, 1),
  ('pg000000-0000-4000-8000-000000000003', 'page', 'nb000000-0000-4000-8000-000000000002', 'Misc', 'a0', 1, 1);

INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES
  ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1, 1, 1);

INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, settings, schema_version, created_at, updated_at) VALUES
  ('ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('ca000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000002', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('ca000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000002', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('ca000000-0000-4000-8000-000000000004', 'pg000000-0000-4000-8000-000000000003', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'picture', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{"caption":"alpha sunset"}', 1, 1, 1),
  ('in000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000003', 'picture', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('in000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000002', 'calendar', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1),
  ('tb000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'spreadsheet', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{"hidden":0}', 1, 1, 1),
  ('tb000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000001', 'spreadsheet', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{"hidden":1}', 1, 1, 1),
  ('tb000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000003', 'database', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{"hidden":true}', 1, 1, 1);

-- 250 more pictures without text, enough for two pages.
INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, settings, schema_version, created_at, updated_at)
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 250)
  SELECT printf('pi000000-0000-4000-8000-%012d', i), 'pg000000-0000-4000-8000-000000000003', 'picture',
         'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, '{}', 1, 1, 1 FROM c;

INSERT INTO calendar_events (id, instance_id, summary, location, start_utc, end_utc, created_at, updated_at) VALUES
  ('ev000000-0000-4000-8000-000000000001', 'in000000-0000-4000-8000-000000000003', 'alpha meeting', 'Room 7', 1, 2, 1, 1);

INSERT INTO datasets (id, instance_id, source_kind, schema_version, created_at, updated_at) VALUES
  ('ds000000-0000-4000-8000-000000000001', 'tb000000-0000-4000-8000-000000000001', 'csv', 1, 1, 1),
  ('ds000000-0000-4000-8000-000000000002', 'tb000000-0000-4000-8000-000000000002', 'csv', 1, 1, 1),
  ('ds000000-0000-4000-8000-000000000003', 'tb000000-0000-4000-8000-000000000003', 'csv', 1, 1, 1);

INSERT INTO dataset_columns (id, dataset_id, col_key, name, position, created_at, updated_at) VALUES
  ('co000000-0000-4000-8000-000000000001', 'ds000000-0000-4000-8000-000000000001', 'c1', 'Name', 0, 1, 1),
  ('co000000-0000-4000-8000-000000000002', 'ds000000-0000-4000-8000-000000000001', 'c2', 'Alpha notes', 1, 1, 1),
  ('co000000-0000-4000-8000-000000000003', 'ds000000-0000-4000-8000-000000000002', 'c1', 'alpha secret', 0, 1, 1),
  ('co000000-0000-4000-8000-000000000004', 'ds000000-0000-4000-8000-000000000003', 'c1', 'alpha private', 0, 1, 1);

-- Rows 2 and 3 share a seq: their places follow their ids.
INSERT INTO dataset_rows (id, dataset_id, seq, cells, created_at, updated_at) VALUES
  ('rw000000-0000-4000-8000-000000000001', 'ds000000-0000-4000-8000-000000000001', 0, '{}', 1, 1),
  ('rw000000-0000-4000-8000-000000000003', 'ds000000-0000-4000-8000-000000000001', 5, '{}', 1, 1),
  ('rw000000-0000-4000-8000-000000000002', 'ds000000-0000-4000-8000-000000000001', 5, '{}', 1, 1),
  ('rw000000-0000-4000-8000-000000000004', 'ds000000-0000-4000-8000-000000000002', 0, '{}', 1, 1),
  ('rw000000-0000-4000-8000-000000000005', 'ds000000-0000-4000-8000-000000000003', 0, '{}', 1, 1);

INSERT INTO tags (id, name, name_folded, created_at, updated_at) VALUES
  ('tg000000-0000-4000-8000-000000000001', 'Work', 'work', 1, 1),
  ('tg000000-0000-4000-8000-000000000002', 'Travel', 'travel', 1, 1);

-- The notes are tagged as instances, as the page tags them.
INSERT INTO item_tags (id, tag_id, source_kind, source_id, created_at) VALUES
  ('it000000-0000-4000-8000-000000000001', 'tg000000-0000-4000-8000-000000000001', 'node', 'pg000000-0000-4000-8000-000000000002', 1),
  ('it000000-0000-4000-8000-000000000002', 'tg000000-0000-4000-8000-000000000001', 'instance', 'ca000000-0000-4000-8000-000000000003', 1),
  ('it000000-0000-4000-8000-000000000003', 'tg000000-0000-4000-8000-000000000001', 'instance', 'in000000-0000-4000-8000-000000000002', 1),
  ('it000000-0000-4000-8000-000000000004', 'tg000000-0000-4000-8000-000000000002', 'instance', 'ca000000-0000-4000-8000-000000000001', 1);

INSERT INTO item_meta (id, source_kind, source_id, key, value_text, value_folded, value_num, created_at, updated_at) VALUES
  ('im000000-0000-4000-8000-000000000001', 'instance', 'in000000-0000-4000-8000-000000000001', 'capture_time', NULL, NULL, 1700000000.0, 1, 1),
  ('im000000-0000-4000-8000-000000000002', 'instance', 'ca000000-0000-4000-8000-000000000001', 'capture_time', NULL, NULL, 1700000100.0, 1, 1),
  ('im000000-0000-4000-8000-000000000003', 'instance', 'ca000000-0000-4000-8000-000000000001', 'mood', 'alpha calm', 'alpha calm', NULL, 1, 1);

INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES
  ('node', 'nb000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'Journal'),
  ('node', 'gr000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'Alpha trips'),
  ('node', 'pg000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'alpha'),
  ('node', 'pg000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000001', 'name', 'Beta'),
  ('node', 'nb000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000002', 'name', 'Alpha archive'),
  ('node', 'pg000000-0000-4000-8000-000000000003', 'nb000000-0000-4000-8000-000000000002', 'name', 'Misc'),
  ('canvas', 'ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'title', 'Report'),
  ('canvas', 'ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'body', 'We walked along the river and saw alpha birds near the old alpha bridge before the long rain came down on us'),
  ('canvas', 'ca000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000002', 'body', 'report'),
  ('canvas', 'ca000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000002', 'body', 'alpha obsolete notes'),
  ('canvas', 'ca000000-0000-4000-8000-000000000004', 'pg000000-0000-4000-8000-000000000003', 'title', 'Beta'),
  ('picture_caption', 'in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'caption', 'alpha sunset'),
  ('calendar_event', 'ev000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000002', 'title', 'alpha meeting'),
  ('calendar_event', 'ev000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000002', 'body', 'Room 7'),
  -- The event of these rows was removed: no item.
  ('calendar_event', 'ev000000-0000-4000-8000-000000000009', 'pg000000-0000-4000-8000-000000000002', 'title', 'alpha standup'),
  ('dataset_column', 'ds000000-0000-4000-8000-000000000001#c1', 'pg000000-0000-4000-8000-000000000001', 'name', 'Name'),
  ('dataset_column', 'ds000000-0000-4000-8000-000000000001#c2', 'pg000000-0000-4000-8000-000000000001', 'name', 'Alpha notes'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000001#rw000000-0000-4000-8000-000000000001#c1', 'pg000000-0000-4000-8000-000000000001', 'cell', 'Lisbon'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000001#rw000000-0000-4000-8000-000000000002#c2', 'pg000000-0000-4000-8000-000000000001', 'cell', 'alpha'),
  -- A cell of a column that was deleted.
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000001#rw000000-0000-4000-8000-000000000003#c9', 'pg000000-0000-4000-8000-000000000001', 'cell', 'alpha gone'),
  ('dataset_column', 'ds000000-0000-4000-8000-000000000002#c1', 'pg000000-0000-4000-8000-000000000001', 'name', 'alpha secret'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000002#rw000000-0000-4000-8000-000000000004#c1', 'pg000000-0000-4000-8000-000000000001', 'cell', 'alpha hidden'),
  ('dataset_column', 'ds000000-0000-4000-8000-000000000003#c1', 'pg000000-0000-4000-8000-000000000003', 'name', 'alpha private'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000003#rw000000-0000-4000-8000-000000000005#c1', 'pg000000-0000-4000-8000-000000000003', 'cell', 'alpha hidden too'),
  ('tag', 'node:pg000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000001', 'tag', 'Work'),
  ('tag', 'instance:ca000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000002', 'tag', 'Work'),
  ('tag', 'instance:in000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000003', 'tag', 'Work'),
  ('tag', 'instance:ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'tag', 'Travel'),
  ('meta', 'instance:ca000000-0000-4000-8000-000000000001#mood', 'pg000000-0000-4000-8000-000000000001', 'meta', 'alpha calm'),
  -- A kind no reader knows.
  ('legacy', 'whatever', 'pg000000-0000-4000-8000-000000000001', 'name', 'alpha report');
