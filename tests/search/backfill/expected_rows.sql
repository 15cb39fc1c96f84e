-- The index rows a full fill must leave, worked out from the source tables by SQL alone: the
-- judge of the fill tests. "Blank" is spelled out as the Unicode White_Space set.
CREATE TEMP VIEW expected_rows AS
WITH RECURSIVE
ws(chars) AS (SELECT char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198,
                          8199, 8200, 8201, 8202, 8232, 8233, 8239, 8287, 12288)),
up(start, id, parent_id, kind) AS (
  SELECT id, id, parent_id, kind FROM nodes
  UNION SELECT up.start, n.id, n.parent_id, n.kind FROM nodes n JOIN up ON n.id = up.parent_id),
node_scope(id, scope) AS (
  SELECT n.id, coalesce((SELECT u.id FROM up u WHERE u.start = n.id AND u.kind = 'notebook'), n.id) FROM nodes n),
item_scope(kind, id, scope) AS (
  SELECT 'node', id, scope FROM node_scope
  UNION ALL SELECT 'instance', id, page_id FROM canvas_instances
  UNION ALL SELECT 'dataset', d.id, ci.page_id FROM datasets d JOIN canvas_instances ci ON ci.id = d.instance_id
  UNION ALL SELECT 'dataset_row', dr.id, ci.page_id FROM dataset_rows dr
    JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON ci.id = d.instance_id),
rt_doc(instance_id, page_id, doc) AS (
  SELECT r.instance_id, ci.page_id, CASE WHEN json_valid(r.data) THEN r.data ELSE '[]' END
  FROM rich_text_instances r JOIN canvas_instances ci ON ci.id = r.instance_id),
rt_node(instance_id, page_id, ord, fullkey, value) AS (
  SELECT d.instance_id, d.page_id, t.id, t.fullkey, t.value
  FROM rt_doc d, json_tree(d.doc) t
  WHERE json_type(d.doc) = 'object' AND json_extract(d.doc, '$.type') = 'doc' AND t.type = 'object'),
rt_leaf(instance_id, page_id, ord, txt, in_heading) AS (
  SELECT l.instance_id, l.page_id, l.ord,
    CASE json_extract(l.value, '$.type')
      WHEN 'text' THEN CASE WHEN json_type(l.value, '$.text') = 'text' THEN json_extract(l.value, '$.text') END
      WHEN 'numFmt' THEN CASE WHEN json_type(l.value, '$.attrs.raw') = 'text' THEN json_extract(l.value, '$.attrs.raw') END
    END,
    EXISTS (SELECT 1 FROM rt_node h WHERE h.instance_id = l.instance_id
            AND json_extract(h.value, '$.type') = 'heading'
            AND substr(l.fullkey, 1, length(h.fullkey) + 1) = h.fullkey || '.')
  FROM rt_node l),
rt_text(instance_id, page_id, in_heading, txt) AS (
  SELECT DISTINCT instance_id, page_id, in_heading,
    group_concat(txt, char(10)) OVER (PARTITION BY instance_id, in_heading ORDER BY ord
                                      ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)
  FROM rt_leaf WHERE txt IS NOT NULL AND txt <> ''),
cell(row_id, dataset_id, page_id, col_key, txt) AS (
  SELECT dr.id, dr.dataset_id, ci.page_id, j.key,
    substr(CASE j.type WHEN 'true' THEN 'true' WHEN 'false' THEN 'false' ELSE CAST(j.atom AS TEXT) END, 1, 1000)
  FROM dataset_rows dr JOIN datasets d ON d.id = dr.dataset_id JOIN canvas_instances ci ON ci.id = d.instance_id,
    json_each(CASE WHEN json_valid(dr.cells) AND json_type(dr.cells) = 'object' THEN dr.cells ELSE '{}' END) j
  WHERE j.type IN ('true', 'false', 'integer', 'real', 'text')),
pic(id, page_id, s) AS (
  SELECT id, page_id, CASE WHEN json_valid(settings) AND json_type(settings) = 'object' THEN settings ELSE '{}' END
  FROM canvas_instances WHERE kind = 'picture'),
event(id, page_id, summary, body) AS (
  SELECT ce.id, ci.page_id, ce.summary,
    CASE WHEN trim(ce.location, (SELECT chars FROM ws)) <> '' AND trim(ce.description, (SELECT chars FROM ws)) <> ''
           THEN ce.location || char(10) || ce.description
         WHEN trim(ce.location, (SELECT chars FROM ws)) <> '' THEN ce.location
         WHEN trim(ce.description, (SELECT chars FROM ws)) <> '' THEN ce.description
         ELSE '' END
  FROM calendar_events ce JOIN canvas_instances ci ON ci.id = ce.instance_id),
tag_text(kind, id, txt) AS (
  SELECT DISTINCT it.source_kind, it.source_id,
    group_concat(t.name, ' ') OVER (PARTITION BY it.source_kind, it.source_id ORDER BY t.name_folded
                                    ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)
  FROM item_tags it JOIN tags t ON t.id = it.tag_id),
candidate(source_kind, source_id, scope, field, text) AS (
  SELECT 'node', n.id, s.scope, 'name', n.name FROM nodes n JOIN node_scope s ON s.id = n.id
  UNION ALL
  SELECT 'canvas', instance_id, page_id, CASE in_heading WHEN 1 THEN 'title' ELSE 'body' END, txt FROM rt_text
  UNION ALL
  SELECT 'dataset_column', dc.dataset_id || '#' || dc.col_key, ci.page_id, 'name', dc.name
  FROM dataset_columns dc JOIN datasets d ON d.id = dc.dataset_id JOIN canvas_instances ci ON ci.id = d.instance_id
  UNION ALL
  SELECT 'dataset_cell', dataset_id || '#' || row_id || '#' || col_key, page_id, 'cell', txt FROM cell
  UNION ALL
  SELECT 'calendar_event', id, page_id, 'title', summary FROM event
  UNION ALL
  SELECT 'calendar_event', id, page_id, 'body', body FROM event
  UNION ALL
  SELECT 'picture_caption', id, page_id, 'caption', json_extract(s, '$.caption') FROM pic
  WHERE json_type(s, '$.caption') = 'text'
  UNION ALL
  SELECT 'picture_caption', id, page_id, 'alt', json_extract(s, '$.alt') FROM pic WHERE json_type(s, '$.alt') = 'text'
  UNION ALL
  SELECT 'tag', t.kind || ':' || t.id, s.scope, 'tag', t.txt FROM tag_text t JOIN item_scope s ON s.kind = t.kind AND s.id = t.id
  UNION ALL
  SELECT 'meta', m.source_kind || ':' || m.source_id || '#' || m.key, s.scope, 'meta', m.value_text
  FROM item_meta m JOIN item_scope s ON s.kind = m.source_kind AND s.id = m.source_id
  WHERE m.value_folded IS NOT NULL)
SELECT * FROM candidate WHERE trim(text, (SELECT chars FROM ws)) <> '';
