-- A small notebook for membership queries. Two notebooks; the first holds a group with a page
-- full of content and a nested empty group, and a page of its own; the second one page.
-- Index rows follow the scope rules: node names to their notebook, content to its page, tag
-- and metadata rows to the described item's scope. Ids are 36 characters, as the schema wants.
INSERT INTO nodes (id, kind, parent_id, name, position, created_at, updated_at) VALUES
  ('nb000000-0000-4000-8000-000000000001', 'notebook', NULL, 'Field notes', 'a0', 1, 1),
  ('gr000000-0000-4000-8000-000000000001', 'group', 'nb000000-0000-4000-8000-000000000001', 'Travel plans', 'a0', 1, 1),
  ('pg000000-0000-4000-8000-000000000001', 'page', 'gr000000-0000-4000-8000-000000000001', 'Lisbon', 'a0', 1, 1),
  ('gr000000-0000-4000-8000-000000000002', 'group', 'gr000000-0000-4000-8000-000000000001', 'Empty', 'a1', 1, 1),
  ('pg000000-0000-4000-8000-000000000002', 'page', 'nb000000-0000-4000-8000-000000000001', 'Porto report', 'a1', 1, 1),
  ('nb000000-0000-4000-8000-000000000002', 'notebook', NULL, 'Archive', 'a1', 1, 1),
  ('pg000000-0000-4000-8000-000000000003', 'page', 'nb000000-0000-4000-8000-000000000002', 'Old things', 'a0', 1, 1);

INSERT INTO blobs (hash, size_bytes, created_at, updated_at) VALUES
  ('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 1, 1, 1);

INSERT INTO canvas_instances (id, page_id, kind, source_hash, x, y, width, height, schema_version, created_at, updated_at) VALUES
  ('in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'picture', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1),
  ('in000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000001', 'calendar', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1),
  ('ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1),
  ('in000000-0000-4000-8000-000000000003', 'pg000000-0000-4000-8000-000000000001', 'spreadsheet', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1),
  ('in000000-0000-4000-8000-000000000004', 'pg000000-0000-4000-8000-000000000002', 'picture', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1),
  ('ca000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000003', 'rich_text', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 0, 0, 10, 10, 1, 1, 1);

INSERT INTO calendar_events (id, instance_id, summary, location, start_utc, end_utc, created_at, updated_at) VALUES
  ('ev000000-0000-4000-8000-000000000001', 'in000000-0000-4000-8000-000000000002', 'Team meeting', 'Room 7', 1, 2, 1, 1);

INSERT INTO datasets (id, instance_id, source_kind, schema_version, created_at, updated_at) VALUES
  ('ds000000-0000-4000-8000-000000000001', 'in000000-0000-4000-8000-000000000003', 'csv', 1, 1, 1);

INSERT INTO search_index (source_kind, source_id, scope, field, text) VALUES
  ('node', 'nb000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'Field notes'),
  ('node', 'gr000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'Travel plans'),
  ('node', 'pg000000-0000-4000-8000-000000000001', 'nb000000-0000-4000-8000-000000000001', 'name', 'Lisbon'),
  ('node', 'gr000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000001', 'name', 'Empty'),
  ('node', 'pg000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000001', 'name', 'Porto report'),
  ('node', 'nb000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000002', 'name', 'Archive'),
  ('node', 'pg000000-0000-4000-8000-000000000003', 'nb000000-0000-4000-8000-000000000002', 'name', 'Old things'),
  ('canvas', 'ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'title', 'Report draft'),
  ('canvas', 'ca000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'body', 'Café notes about the harbour'),
  ('canvas', 'ca000000-0000-4000-8000-000000000002', 'pg000000-0000-4000-8000-000000000003', 'body', 'Old report from 2019'),
  ('picture_caption', 'in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'caption', 'Harbour at dusk'),
  ('picture_caption', 'in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'alt', 'boats'),
  ('calendar_event', 'ev000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'title', 'Team meeting'),
  ('calendar_event', 'ev000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'body', 'Room 7'),
  -- An event row whose event is gone: no item.
  ('calendar_event', 'ev000000-0000-4000-8000-000000000009', 'pg000000-0000-4000-8000-000000000001', 'title', 'Cancelled meeting'),
  ('dataset_column', 'ds000000-0000-4000-8000-000000000001#city', 'pg000000-0000-4000-8000-000000000001', 'name', 'City'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000001#rw000000-0000-4000-8000-000000000001#city', 'pg000000-0000-4000-8000-000000000001', 'cell', 'Lisbon'),
  ('dataset_cell', 'ds000000-0000-4000-8000-000000000001#rw000000-0000-4000-8000-000000000002#city', 'pg000000-0000-4000-8000-000000000001', 'cell', 'Porto'),
  ('tag', 'instance:in000000-0000-4000-8000-000000000001', 'pg000000-0000-4000-8000-000000000001', 'tag', 'travel'),
  ('tag', 'node:pg000000-0000-4000-8000-000000000002', 'nb000000-0000-4000-8000-000000000001', 'tag', 'work'),
  ('meta', 'instance:in000000-0000-4000-8000-000000000001#camera#model', 'pg000000-0000-4000-8000-000000000001', 'meta', 'Fujifilm X100'),
  -- A kind no reader knows: no item, even though its text and field match.
  ('legacy', 'whatever', 'pg000000-0000-4000-8000-000000000001', 'name', 'report');

INSERT INTO tags (id, name, name_folded, created_at, updated_at) VALUES
  ('tg000000-0000-4000-8000-000000000001', 'Work', 'work', 1, 1),
  ('tg000000-0000-4000-8000-000000000002', 'Travel', 'travel', 1, 1),
  ('tg000000-0000-4000-8000-000000000003', 'Café', 'cafe', 1, 1),
  ('tg000000-0000-4000-8000-000000000004', 'Ärger', 'arger', 1, 1),
  ('tg000000-0000-4000-8000-000000000005', 'Work/Urgent', 'work/urgent', 1, 1);

INSERT INTO tag_aliases (id, alias_name, alias_folded, tag_id, created_at) VALUES
  ('al000000-0000-4000-8000-000000000001', 'Job', 'job', 'tg000000-0000-4000-8000-000000000001', 1);

INSERT INTO item_tags (id, tag_id, source_kind, source_id, created_at) VALUES
  ('it000000-0000-4000-8000-000000000001', 'tg000000-0000-4000-8000-000000000001', 'node', 'pg000000-0000-4000-8000-000000000002', 1),
  ('it000000-0000-4000-8000-000000000002', 'tg000000-0000-4000-8000-000000000001', 'canvas', 'ca000000-0000-4000-8000-000000000001', 1),
  ('it000000-0000-4000-8000-000000000003', 'tg000000-0000-4000-8000-000000000002', 'instance', 'in000000-0000-4000-8000-000000000001', 1),
  ('it000000-0000-4000-8000-000000000004', 'tg000000-0000-4000-8000-000000000002', 'dataset_row', 'rw000000-0000-4000-8000-000000000001', 1),
  ('it000000-0000-4000-8000-000000000005', 'tg000000-0000-4000-8000-000000000004', 'node', 'nb000000-0000-4000-8000-000000000002', 1),
  ('it000000-0000-4000-8000-000000000006', 'tg000000-0000-4000-8000-000000000005', 'instance', 'in000000-0000-4000-8000-000000000004', 1);

INSERT INTO item_meta (id, source_kind, source_id, key, value_num, created_at, updated_at) VALUES
  ('im000000-0000-4000-8000-000000000001', 'instance', 'in000000-0000-4000-8000-000000000001', 'capture_time', 1700000000.0, 1, 1),
  ('im000000-0000-4000-8000-000000000002', 'instance', 'in000000-0000-4000-8000-000000000004', 'capture_time', 1700086400.0, 1, 1),
  ('im000000-0000-4000-8000-000000000003', 'node', 'pg000000-0000-4000-8000-000000000002', 'capture_time', 1600000000.5, 1, 1),
  ('im000000-0000-4000-8000-000000000004', 'dataset', 'ds000000-0000-4000-8000-000000000001', 'rating', 1700000000.0, 1, 1);
