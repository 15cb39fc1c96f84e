// The eighteen schema steps. Their SQL is part of every notebook file ever written: the text
// a step stores in sqlite_schema must never change once released, so edit only by adding steps.

#include <string>
#include <vector>

#include "notebook/migrations.hpp"

namespace quillstow::migrations {

namespace {

using std::string;

// ---------------------------------------------------------------------------------------------
// Column and table texts shared by several steps.

const string id_column = "  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),\n";
// These lines close a table's column list, so no comma follows them. The rule `updated_at >=
// created_at` is why the triggers below write `max(unixepoch(), created_at)`: with the clock set
// back, a plain `unixepoch()` would fail the check and abort the statement.
const string created_updated =
    "  created_at INTEGER NOT NULL CHECK (created_at > 0),\n"
    "  updated_at INTEGER NOT NULL CHECK (updated_at >= created_at)\n";

// The five conditions of a display name, as one check.
string name_check(const string& col) {
  // The last three conditions refuse NUL, line feed and carriage return. The NUL test is needed
  // beside the length test because SQLite's `length` stops counting text at the first NUL. A name
  // of 255 characters passes; an empty one or one of 256 fails.
  return "CHECK (length(" + col + ") > 0 AND length(" + col + ") <= 255 AND instr(" + col +
         ", char(0)) = 0 AND instr(" + col + ", char(10)) = 0 AND instr(" + col + ", char(13)) = 0)";
}

// The instance kinds a version's `canvas_instances` accepts.
string canvas_kinds(int version) {
  // Version 5 gives only 'picture'; 8, 9 and 10 all give
  // 'picture','calendar','database','spreadsheet'. A new kind needs a threshold at a new version,
  // since lowering one would change the SQL of released steps.
  string kinds = "'picture'";
  if (version >= 6) kinds += ",'calendar'";
  if (version >= 7) kinds += ",'database'";
  if (version >= 8) kinds += ",'spreadsheet'";
  if (version >= 11) kinds += ",'rich_text'";
  if (version >= 13) kinds += ",'sketch'";
  return kinds;
}

// `canvas_instances` as the rebuilding steps define it (up to version 13; later columns are
// added in place).
string canvas_instances_table(const string& name, int version, bool with_group_id) {
  // `source_hash` has no delete action, so with foreign keys enforced a blob row cannot go while
  // an instance refers to it, whereas deleting a page takes its instances along. `group_id` comes
  // last with its own leading comma, so the SQL stays valid without it.
  return "CREATE TABLE " + name + " (\n" + id_column +
         "  page_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,\n"
         "  kind TEXT NOT NULL CHECK (kind IN (" +
         canvas_kinds(version) +
         ")),\n"
         "  source_hash TEXT NOT NULL REFERENCES blobs(hash),\n"
         "  x INTEGER NOT NULL,\n"
         "  y INTEGER NOT NULL,\n"
         "  width INTEGER NOT NULL CHECK (width > 0),\n"
         "  height INTEGER NOT NULL CHECK (height > 0),\n"
         "  z_index INTEGER NOT NULL DEFAULT 0,\n"
         "  settings TEXT NOT NULL DEFAULT '{}',\n"
         "  schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n"
         "  created_at INTEGER NOT NULL CHECK (created_at > 0),\n"
         "  updated_at INTEGER NOT NULL CHECK (updated_at >= created_at)" +
         (with_group_id ? ",\n  group_id TEXT REFERENCES groups(id) ON DELETE SET NULL" : "") +
         "\n) STRICT;\n";
}
const string canvas_columns =
    "id, page_id, kind, source_hash, x, y, width, height, z_index, settings, schema_version, "
    "created_at, updated_at";
const string canvas_columns_grouped = canvas_columns + ", group_id";

string canvas_indexes(bool with_group_id) {
  return string(
             "CREATE INDEX canvas_instances_page_id_idx ON canvas_instances(page_id);\n"
             "CREATE INDEX canvas_instances_source_hash_idx ON canvas_instances(source_hash);\n") +
         (with_group_id ? "CREATE INDEX canvas_instances_group_id_idx ON canvas_instances(group_id);\n" : "");
}

// Blob reference counts follow the instances. A blob whose `created_at` lies ahead of the
// clock (the clock was set back) keeps `updated_at` at `created_at`, so its check still holds.
const string canvas_triggers =
    "CREATE TRIGGER canvas_instances_after_insert\n"
    "AFTER INSERT ON canvas_instances\n"
    "BEGIN\n"
    "  UPDATE blobs SET refcount = refcount + 1, deleted_at = NULL,\n"
    "    updated_at = max(unixepoch(), created_at)\n"
    "  WHERE hash = NEW.source_hash;\n"
    "END;\n"
    "CREATE TRIGGER canvas_instances_after_delete\n"
    "AFTER DELETE ON canvas_instances\n"
    "BEGIN\n"
    "  UPDATE blobs SET refcount = refcount - 1,\n"
    "    deleted_at = CASE WHEN refcount - 1 = 0 THEN unixepoch() ELSE deleted_at END,\n"
    "    updated_at = max(unixepoch(), created_at)\n"
    "  WHERE hash = OLD.source_hash;\n"
    "END;\n"
    "CREATE TRIGGER canvas_instances_guard_source_immutable\n"
    "AFTER UPDATE OF source_hash ON canvas_instances\n"
    "WHEN NEW.source_hash IS NOT OLD.source_hash\n"
    "BEGIN\n"
    "  SELECT RAISE(ABORT, 'canvas_instances.source_hash is immutable');\n"
    "END;\n";
const string drop_canvas_triggers =
    "DROP TRIGGER canvas_instances_guard_source_immutable;\n"
    "DROP TRIGGER canvas_instances_after_delete;\n"
    "DROP TRIGGER canvas_instances_after_insert;\n";

// `canvas` is the name the parent has at the moment of creation: a rebuild passes the suffixed
// name, and the later rename turns the reference into `canvas_instances`. The columns step 17 adds
// are not here, so a rebuild with this definition would lose them on a database of version 17 or
// later.
string calendar_events_table(const string& name, const string& canvas) {
  return "CREATE TABLE " + name + " (\n" + id_column + "  instance_id TEXT NOT NULL REFERENCES " + canvas +
         "(id) ON DELETE CASCADE,\n"
         "  uid TEXT,\n"
         "  summary TEXT NOT NULL DEFAULT '',\n"
         "  location TEXT NOT NULL DEFAULT '',\n"
         "  description TEXT NOT NULL DEFAULT '',\n"
         "  start_utc INTEGER NOT NULL,\n"
         "  end_utc INTEGER NOT NULL CHECK (end_utc >= start_utc),\n"
         "  all_day INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0,1)),\n"
         "  tzid TEXT,\n" +
         created_updated + ") STRICT;\n";
}
const string calendar_columns =
    "id, instance_id, uid, summary, location, description, start_utc, end_utc, all_day, tzid, "
    "created_at, updated_at";
const string calendar_indexes =
    "CREATE INDEX calendar_events_instance_id_idx ON calendar_events(instance_id);\n"
    "CREATE INDEX calendar_events_range_idx ON calendar_events(instance_id, start_utc, end_utc);\n";

// The CHECK on `source_kind` holds for versions 7 to 9, and step 10 rebuilds the table without it.
// Both texts must stay, since the earlier steps still run for old files.
string datasets_table(const string& name, const string& canvas, bool source_kind_check) {
  return "CREATE TABLE " + name + " (\n" + id_column + "  instance_id TEXT NOT NULL REFERENCES " + canvas +
         "(id) ON DELETE CASCADE,\n"
         "  shape TEXT NOT NULL DEFAULT 'table' CHECK (shape IN ('table','list')),\n"
         "  source_kind TEXT NOT NULL" +
         (source_kind_check ? " CHECK (source_kind IN ('csv','json','paste'))" : "") +
         ",\n"
         "  row_count INTEGER NOT NULL DEFAULT 0 CHECK (row_count >= 0),\n"
         "  schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n" +
         created_updated + ") STRICT;\n";
}
const string datasets_columns =
    "id, instance_id, shape, source_kind, row_count, schema_version, created_at, updated_at";

string dataset_columns_table(const string& name, const string& datasets) {
  return "CREATE TABLE " + name + " (\n" + id_column + "  dataset_id TEXT NOT NULL REFERENCES " + datasets +
         "(id) ON DELETE CASCADE,\n"
         "  col_key TEXT NOT NULL CHECK (length(col_key) > 0),\n"
         "  name TEXT NOT NULL DEFAULT '',\n"
         "  type_hint TEXT NOT NULL DEFAULT 'text' CHECK (type_hint IN "
         "('text','number','date','boolean','unknown')),\n"
         "  position INTEGER NOT NULL CHECK (position >= 0),\n" +
         created_updated + ") STRICT;\n";
}
const string dataset_columns_columns =
    "id, dataset_id, col_key, name, type_hint, position, created_at, updated_at";

// Cells are one JSON object per row: '{}' passes, while '[]' is valid JSON but an array and fails.
string dataset_rows_table(const string& name, const string& datasets) {
  return "CREATE TABLE " + name + " (\n" + id_column + "  dataset_id TEXT NOT NULL REFERENCES " + datasets +
         "(id) ON DELETE CASCADE,\n"
         "  seq INTEGER NOT NULL CHECK (seq >= 0),\n"
         "  cells TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(cells) AND json_type(cells) = "
         "'object'),\n" +
         created_updated + ") STRICT;\n";
}
const string dataset_rows_columns = "id, dataset_id, seq, cells, created_at, updated_at";

// The first index allows one dataset per instance, the second one column per key in a dataset.
// `position` and `seq` are indexed without UNIQUE, so equal values are accepted.
const string dataset_indexes =
    "CREATE UNIQUE INDEX datasets_instance_id_unique_idx ON datasets(instance_id);\n"
    "CREATE UNIQUE INDEX dataset_columns_key_unique_idx ON dataset_columns(dataset_id, col_key);\n"
    "CREATE INDEX dataset_columns_dataset_pos_idx ON dataset_columns(dataset_id, position);\n"
    "CREATE INDEX dataset_rows_dataset_seq_idx ON dataset_rows(dataset_id, seq);\n";

// `rich_text_instances` and `sketch_instances` share one shape.
string document_table(const string& name, const string& canvas) {
  // The instance's id is the primary key, so an instance has at most one document in the table,
  // and the key's automatic index serves the lookup without a further one.
  return "CREATE TABLE " + name + " (\n  instance_id TEXT NOT NULL PRIMARY KEY REFERENCES " + canvas +
         "(id) ON DELETE CASCADE,\n"
         "  data TEXT NOT NULL,\n"
         "  schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n" +
         created_updated + ") STRICT;\n";
}
const string document_columns = "instance_id, data, schema_version, created_at, updated_at";

// Keeps `updated_at` current on every update that does not set it. It never moves
// `updated_at` below `created_at`: a row stamped while the clock ran ahead stays editable
// after the clock is set back.
string touch_trigger(const string& table) {
  // With `created_at` 100, `updated_at` 150 and a clock of 200, an update that leaves 150 in place
  // fires the trigger and stores 200. The trigger's own UPDATE changes `updated_at` and so fails
  // the first WHEN condition; the second skips rows that already hold the wanted value, as on a
  // further update in the same second. Rows are found by `rowid`, so this fits only tables that
  // have one.
  return "CREATE TRIGGER " + table +
         "_touch_updated_at\n"
         "AFTER UPDATE ON " +
         table +
         "\n"
         "WHEN NEW.updated_at IS OLD.updated_at AND NEW.updated_at IS NOT max(unixepoch(), "
         "NEW.created_at)\n"
         "BEGIN\n"
         "  UPDATE " +
         table +
         " SET updated_at = max(unixepoch(), created_at) WHERE rowid = "
         "NEW.rowid;\n"
         "END;\n";
}

// Step 15 makes its triggers from this list, so the list is part of a released step: a table added
// later brings its own trigger, as `calendar_event_attendees` does in step 17. `item_tags` and
// `tag_aliases` are absent because they have no `updated_at`.
const std::vector<string> touched_tables = {"blobs",
                                            "calendar_events",
                                            "canvas_instances",
                                            "dataset_columns",
                                            "dataset_rows",
                                            "datasets",
                                            "groups",
                                            "item_meta",
                                            "nodes",
                                            "rich_text_instances",
                                            "sketch_instances",
                                            "tags"};

// One table of a rebuild: its final name, its definition under the temporary name, and the
// columns copied.
struct Rebuilt {
  string table;
  string create;
  // Must exist in both the old table and the new one, under the same names.
  string columns;
};

// The rebuild pattern: create every new table (children refer to the new parents), copy the
// rows parents first, drop the old tables children first (so no cascade removes a row), rename
// the new tables (which rewrites the children's references), then `after` (indexes, triggers).
// The new tables have no triggers while rows are copied, and the old ones lose theirs before
// they go, so blob reference counts pass through unchanged.
string rebuild(const string& suffix, const std::vector<Rebuilt>& tables, const string& after) {
  // The list must hold parents before children; the copy and the reversed drop below both lean on
  // that order.
  string sql;
  for (const auto& t : tables) sql += t.create;
  for (const auto& t : tables) {
    // With the suffix `_v7_new` this fills `canvas_instances_v7_new` from `canvas_instances`. The
    // new table's CHECKs apply to the copied rows, so one old row that breaks them fails the step.
    sql += "INSERT INTO " + t.table + suffix + " (" + t.columns + ") SELECT " + t.columns + " FROM " +
           t.table + ";\n";
  }
  // DROP TABLE also removes the table's indexes and triggers, which frees their names for `after`.
  // SQLite fires no delete triggers for the rows a DROP TABLE removes.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) sql += "DROP TABLE " + it->table + ";\n";
  for (const auto& t : tables) {
    sql += "ALTER TABLE " + t.table + suffix + " RENAME TO " + t.table + ";\n";
  }
  return sql + after;
}

// What a rebuild of the instance tables copies at a version: the instances and every table
// below them.
struct Shape {
  int version;             // for the kind list
  bool group_id;           // `group_id` is part of the table
  bool source_kind_check;  // datasets still restrict `source_kind`
  // False in step 7 although version 7 has datasets: the tables do not exist before that step, so
  // it creates them after the rebuild instead of copying them. `rich_text` is false in step 11 for
  // the same reason.
  bool datasets;           // the dataset tables exist
  bool rich_text;          // `rich_text_instances` exists
};

// Gives the parents-first order `rebuild` needs, with `datasets` ahead of its columns and rows.
// `calendar_events` has no flag, so this serves only databases that already have that table.
// Another table that refers to `canvas_instances` must be included too, or, with foreign keys
// enforced, dropping the old parent would cascade into its rows.
std::vector<Rebuilt> instance_tables(const string& s, const Shape& shape) {
  std::vector<Rebuilt> t;
  t.push_back({"canvas_instances",
               canvas_instances_table("canvas_instances" + s, shape.version, shape.group_id),
               shape.group_id ? canvas_columns_grouped : canvas_columns});
  if (shape.rich_text) {
    t.push_back({"rich_text_instances", document_table("rich_text_instances" + s, "canvas_instances" + s),
                 document_columns});
  }
  t.push_back({"calendar_events", calendar_events_table("calendar_events" + s, "canvas_instances" + s),
               calendar_columns});
  if (shape.datasets) {
    t.push_back({"datasets", datasets_table("datasets" + s, "canvas_instances" + s, shape.source_kind_check),
                 datasets_columns});
    t.push_back({"dataset_columns", dataset_columns_table("dataset_columns" + s, "datasets" + s),
                 dataset_columns_columns});
    t.push_back(
        {"dataset_rows", dataset_rows_table("dataset_rows" + s, "datasets" + s), dataset_rows_columns});
  }
  return t;
}

// What the dropped tables carried has to be made again here, or the rebuilt ones would lack it
// without an error: missing count triggers would let `refcount` drift from the instances.
// `rich_text_instances` needs no entry, as its only index is that of its primary key.
string instance_indexes(const Shape& shape) {
  return canvas_indexes(shape.group_id) + canvas_triggers + calendar_indexes +
         (shape.datasets ? dataset_indexes : "");
}

string rebuild_instances(const string& suffix, const Shape& shape) {
  return rebuild(suffix, instance_tables(suffix, shape), instance_indexes(shape));
}

// ---------------------------------------------------------------------------------------------
// The steps.

Migration step1() {
  // In the two kind triggers the first matching WHEN decides the message. A notebook must have no
  // parent, groups and pages need one, and a parent of kind 'page' is refused. If the parent id is
  // unknown, the kind lookup gives NULL, no branch matches, and the foreign key is left to refuse
  // the row.
  Migration m;
  // Moving a node from one parent to another takes one off the old `child_count` and adds one to
  // the new. `IS NOT` compares NULLs as values, so a change to or from no parent counts as a move,
  // and the UPDATE for the NULL side matches no row. The unique index treats NULL parents as
  // distinct, so two root nodes may share a position, while siblings under one parent may not.
  m.up = "CREATE TABLE nodes (\n" + id_column +
         "  kind TEXT NOT NULL CHECK (kind IN ('notebook','group','page')),\n"
         "  parent_id TEXT REFERENCES nodes(id) ON DELETE CASCADE,\n"
         "  name TEXT NOT NULL " +
         name_check("name") +
         ",\n"
         "  position TEXT NOT NULL CHECK (length(position) > 0 AND length(position) <= 256),\n"
         "  child_count INTEGER NOT NULL DEFAULT 0 CHECK (child_count >= 0),\n"
         "  is_template INTEGER NOT NULL DEFAULT 0 CHECK (is_template IN (0,1)),\n" +
         created_updated +
         ") STRICT;\n"
         "CREATE UNIQUE INDEX nodes_parent_position_unique_idx ON nodes(parent_id, position);\n"
         "CREATE INDEX nodes_kind_idx ON nodes(kind);\n"
         "CREATE TRIGGER nodes_parent_kind_check_insert\n"
         "BEFORE INSERT ON nodes\n"
         "BEGIN\n"
         "  SELECT CASE\n"
         "    WHEN NEW.kind = 'notebook' AND NEW.parent_id IS NOT NULL\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: notebook must be root')\n"
         "    WHEN NEW.kind = 'group' AND NEW.parent_id IS NULL\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: group requires parent')\n"
         "    WHEN NEW.kind = 'page' AND NEW.parent_id IS NULL\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: page requires parent')\n"
         "    WHEN NEW.parent_id IS NOT NULL\n"
         "      AND (SELECT kind FROM nodes WHERE id = NEW.parent_id) = 'page'\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: page is a leaf')\n"
         "  END;\n"
         "END;\n"
         "CREATE TRIGGER nodes_parent_kind_check_update\n"
         "BEFORE UPDATE OF parent_id, kind ON nodes\n"
         "BEGIN\n"
         "  SELECT CASE\n"
         "    WHEN NEW.kind = 'notebook' AND NEW.parent_id IS NOT NULL\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: notebook must be root')\n"
         "    WHEN NEW.kind <> 'notebook' AND NEW.parent_id IS NULL\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: non-notebook requires parent')\n"
         "    WHEN NEW.parent_id IS NOT NULL\n"
         "      AND (SELECT kind FROM nodes WHERE id = NEW.parent_id) = 'page'\n"
         "      THEN RAISE(ABORT, 'parent_kind_violation: page is a leaf')\n"
         "  END;\n"
         "END;\n"
         // The parent's `updated_at` follows its children but never falls below its own
         // `created_at`, so a child stamped earlier than its parent (clock set back) can still
         // be added.
         "CREATE TRIGGER nodes_child_count_insert\n"
         "AFTER INSERT ON nodes\n"
         "WHEN NEW.parent_id IS NOT NULL\n"
         "BEGIN\n"
         "  UPDATE nodes SET child_count = child_count + 1,\n"
         "    updated_at = max(NEW.created_at, created_at)\n"
         "  WHERE id = NEW.parent_id;\n"
         "END;\n"
         "CREATE TRIGGER nodes_child_count_delete\n"
         "AFTER DELETE ON nodes\n"
         "WHEN OLD.parent_id IS NOT NULL\n"
         "BEGIN\n"
         "  UPDATE nodes SET child_count = child_count - 1,\n"
         "    updated_at = max(unixepoch(), created_at)\n"
         "  WHERE id = OLD.parent_id;\n"
         "END;\n"
         "CREATE TRIGGER nodes_child_count_update_parent\n"
         "AFTER UPDATE OF parent_id ON nodes\n"
         "WHEN OLD.parent_id IS NOT NEW.parent_id\n"
         "BEGIN\n"
         "  UPDATE nodes SET child_count = child_count - 1,\n"
         "    updated_at = max(unixepoch(), created_at)\n"
         "  WHERE id = OLD.parent_id;\n"
         "  UPDATE nodes SET child_count = child_count + 1,\n"
         "    updated_at = max(unixepoch(), created_at)\n"
         "  WHERE id = NEW.parent_id;\n"
         "END;\n";
  m.down =
      "DROP TRIGGER nodes_child_count_update_parent;\n"
      "DROP TRIGGER nodes_child_count_delete;\n"
      "DROP TRIGGER nodes_child_count_insert;\n"
      "DROP TRIGGER nodes_parent_kind_check_update;\n"
      "DROP TRIGGER nodes_parent_kind_check_insert;\n"
      "DROP INDEX nodes_kind_idx;\n"
      "DROP INDEX nodes_parent_position_unique_idx;\n"
      "DROP TABLE nodes;\n";
  return m;
}

Migration step2() {
  Migration m;
  // SQLite accepts an added NOT NULL column only with a default that is not NULL; existing nodes
  // read as 0.
  m.up =
      "ALTER TABLE nodes ADD COLUMN is_archived INTEGER NOT NULL DEFAULT 0 CHECK (is_archived IN (0,1));\n";
  m.down = "ALTER TABLE nodes DROP COLUMN is_archived;\n";
  return m;
}

// The single allowed kind together with the unique index on (`page_id`, `kind`) gives at most one
// canvas per page. Step 14's `down` uses this text too, so it has to stay as step 3 created it.
const string canvases_table =
    "CREATE TABLE canvases (\n" + id_column +
    "  page_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('rich_text')),\n"
    "  z_index INTEGER NOT NULL DEFAULT 0,\n"
    "  schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n"
    "  data TEXT NOT NULL,\n" +
    created_updated +
    ") STRICT;\n"
    "CREATE INDEX canvases_page_id_idx ON canvases(page_id);\n"
    "CREATE UNIQUE INDEX canvases_page_kind_unique_idx ON canvases(page_id, kind);\n";

Migration step3() {
  Migration m;
  m.up = canvases_table;
  m.down =
      "DROP INDEX canvases_page_kind_unique_idx;\n"
      "DROP INDEX canvases_page_id_idx;\n"
      "DROP TABLE canvases;\n";
  return m;
}

Migration step4() {
  Migration m;
  // The GLOB pattern matches a text with a character outside 0-9 and a-f, so NOT GLOB leaves only
  // hexadecimal hashes. `refcount` cannot go below 0, so one decrement too many aborts the
  // statement. The partial index holds just the rows with `refcount = 0`, so finding unreferenced
  // blobs need not scan those in use.
  m.up =
      "CREATE TABLE blobs (\n"
      "  hash TEXT NOT NULL PRIMARY KEY CHECK (length(hash) = 64) CHECK (lower(hash) = hash)"
      " CHECK (hash NOT GLOB '*[^0-9a-f]*'),\n"
      "  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),\n"
      "  refcount INTEGER NOT NULL DEFAULT 0 CHECK (refcount >= 0),\n"
      "  deleted_at INTEGER CHECK (deleted_at IS NULL OR deleted_at >= 0),\n"
      "  created_at INTEGER NOT NULL CHECK (created_at >= 0),\n"
      "  updated_at INTEGER NOT NULL CHECK (updated_at >= created_at)\n"
      ") STRICT;\n"
      "CREATE INDEX blobs_gc_idx ON blobs(hash) WHERE refcount = 0;\n";
  m.down =
      "DROP INDEX blobs_gc_idx;\n"
      "DROP TABLE blobs;\n";
  return m;
}

Migration step5() {
  Migration m;
  // The first insert for a hash takes `refcount` from 0 to 1 and clears `deleted_at`; deleting
  // that instance takes it back to 0 and stamps `deleted_at`. The delete trigger tests `refcount -
  // 1 = 0` because expressions in an UPDATE see the row's old values. Changing `source_hash` is
  // refused, as no trigger would move the count from the old blob to the new one.
  m.up = canvas_instances_table("canvas_instances", 5, false) + canvas_indexes(false) + canvas_triggers;
  m.down = drop_canvas_triggers +
           "DROP INDEX canvas_instances_source_hash_idx;\n"
           "DROP INDEX canvas_instances_page_id_idx;\n"
           "DROP TABLE canvas_instances;\n";
  return m;
}

// Renames the old table aside and builds the new one under the real name.
string legacy_rebuild_canvas(const string& old_name, int version) {
  // The old table's indexes keep their names through the rename, so the new ones can be created
  // only after the DROP has removed them. Rows are copied while the new table has no triggers;
  // otherwise each copied instance would raise its blob's `refcount` a second time. The script
  // turns the setting off itself, and `LegacyAlterOff` in the runner does so when a statement in
  // between fails.
  return "PRAGMA legacy_alter_table = ON;\n"
         "ALTER TABLE canvas_instances RENAME TO " +
         old_name + ";\n" + canvas_instances_table("canvas_instances", version, false) +
         "INSERT INTO canvas_instances (" + canvas_columns + ") SELECT " + canvas_columns + " FROM " +
         old_name +
         ";\n"
         "DROP TABLE " +
         old_name +
         ";\n"
         "PRAGMA legacy_alter_table = OFF;\n" +
         canvas_indexes(false) + canvas_triggers;
}

Migration step6() {
  Migration m;
  // The instances are rebuilt before `calendar_events` is created, so no table refers to
  // `canvas_instances` while it is renamed and dropped.
  m.up = legacy_rebuild_canvas("canvas_instances_v5_old", 6) +
         calendar_events_table("calendar_events", "canvas_instances") + calendar_indexes;
  m.down =
      "DROP INDEX calendar_events_range_idx;\n"
      "DROP INDEX calendar_events_instance_id_idx;\n"
      "DROP TABLE calendar_events;\n" +
      legacy_rebuild_canvas("canvas_instances_v6_old", 5);
  return m;
}

string create_dataset_tables(bool source_kind_check) {
  return datasets_table("datasets", "canvas_instances", source_kind_check) +
         "CREATE UNIQUE INDEX datasets_instance_id_unique_idx ON datasets(instance_id);\n" +
         dataset_columns_table("dataset_columns", "datasets") +
         "CREATE UNIQUE INDEX dataset_columns_key_unique_idx ON dataset_columns(dataset_id, col_key);\n"
         "CREATE INDEX dataset_columns_dataset_pos_idx ON dataset_columns(dataset_id, position);\n" +
         dataset_rows_table("dataset_rows", "datasets") +
         "CREATE INDEX dataset_rows_dataset_seq_idx ON dataset_rows(dataset_id, seq);\n";
}

Migration step7() {
  Migration m;
  // `calendar_events` now refers to the instances, so both are replaced together. The dataset
  // tables are new and are created afterwards, with the restricted `source_kind`.
  m.up = rebuild_instances("_v7_new", {7, false, true, false, false}) + create_dataset_tables(true);
  // Version 6 does not know the kind 'database', so such rows are deleted before the copy would
  // hit its CHECK; the delete trigger still exists then and lowers their blobs' counts.
  m.down =
      "DELETE FROM canvas_instances WHERE kind = 'database';\n"
      "DROP TABLE dataset_rows;\n"
      "DROP TABLE dataset_columns;\n"
      "DROP TABLE datasets;\n" +
      rebuild_instances("_v6_new", {6, false, true, false, false});
  return m;
}

Migration step8() {
  Migration m;
  m.up = rebuild_instances("_v8_new", {8, false, true, true, false});
  m.down = rebuild_instances("_down", {7, false, true, true, false});
  return m;
}

Migration step9() {
  // `search_index` holds the text, and the two FTS5 tables are external-content indexes over it,
  // tied to its rows by `id`. FTS5 does not follow changes to such a content table by itself,
  // which is why three triggers mirror each insert, delete and update. `search_index_fts` finds
  // words, with extra indexes for prefixes of two and three characters; `search_index_trgm` finds
  // substrings of three characters or more.
  Migration m;
  // Writing 'delete' into the column named after the FTS5 table is that module's command for
  // removing an entry. It must be given the old text exactly as indexed, because the tokens to
  // remove are worked out from it; a different text would corrupt the index. An update is
  // therefore a delete with OLD values followed by an insert with NEW ones.
  m.up =
      "CREATE TABLE search_index (\n"
      "  id INTEGER PRIMARY KEY,\n"
      "  source_kind TEXT NOT NULL,\n"
      "  source_id TEXT NOT NULL,\n"
      "  scope TEXT NOT NULL,\n"
      "  field TEXT NOT NULL,\n"
      "  text TEXT NOT NULL\n"
      ") STRICT;\n"
      "CREATE INDEX search_index_source_idx ON search_index(source_kind, source_id);\n"
      "CREATE INDEX search_index_scope_idx ON search_index(scope);\n"
      "CREATE UNIQUE INDEX search_index_source_field_unique_idx ON search_index(source_kind, source_id, "
      "field);\n"
      "CREATE VIRTUAL TABLE search_index_fts USING fts5(\n"
      "  source_kind UNINDEXED,\n"
      "  scope UNINDEXED,\n"
      "  field UNINDEXED,\n"
      "  text,\n"
      "  content='search_index',\n"
      "  content_rowid='id',\n"
      "  tokenize=\"unicode61 remove_diacritics 2 tokenchars '_'\",\n"
      "  prefix='2 3'\n"
      ");\n"
      "CREATE VIRTUAL TABLE search_index_trgm USING fts5(\n"
      "  text,\n"
      "  content='search_index',\n"
      "  content_rowid='id',\n"
      "  tokenize='trigram'\n"
      ");\n"
      "CREATE TRIGGER search_index_after_insert\n"
      "AFTER INSERT ON search_index\n"
      "BEGIN\n"
      "  INSERT INTO search_index_fts(rowid, source_kind, scope, field, text)\n"
      "    VALUES (NEW.id, NEW.source_kind, NEW.scope, NEW.field, NEW.text);\n"
      "  INSERT INTO search_index_trgm(rowid, text) VALUES (NEW.id, NEW.text);\n"
      "END;\n"
      "CREATE TRIGGER search_index_after_delete\n"
      "AFTER DELETE ON search_index\n"
      "BEGIN\n"
      "  INSERT INTO search_index_fts(search_index_fts, rowid, source_kind, scope, field, text)\n"
      "    VALUES ('delete', OLD.id, OLD.source_kind, OLD.scope, OLD.field, OLD.text);\n"
      "  INSERT INTO search_index_trgm(search_index_trgm, rowid, text)\n"
      "    VALUES ('delete', OLD.id, OLD.text);\n"
      "END;\n"
      "CREATE TRIGGER search_index_after_update\n"
      "AFTER UPDATE ON search_index\n"
      "BEGIN\n"
      "  INSERT INTO search_index_fts(search_index_fts, rowid, source_kind, scope, field, text)\n"
      "    VALUES ('delete', OLD.id, OLD.source_kind, OLD.scope, OLD.field, OLD.text);\n"
      "  INSERT INTO search_index_trgm(search_index_trgm, rowid, text)\n"
      "    VALUES ('delete', OLD.id, OLD.text);\n"
      "  INSERT INTO search_index_fts(rowid, source_kind, scope, field, text)\n"
      "    VALUES (NEW.id, NEW.source_kind, NEW.scope, NEW.field, NEW.text);\n"
      "  INSERT INTO search_index_trgm(rowid, text) VALUES (NEW.id, NEW.text);\n"
      "END;\n";
  m.down =
      "DROP TRIGGER search_index_after_update;\n"
      "DROP TRIGGER search_index_after_delete;\n"
      "DROP TRIGGER search_index_after_insert;\n"
      "DROP TABLE search_index_trgm;\n"
      "DROP TABLE search_index_fts;\n"
      "DROP INDEX search_index_source_field_unique_idx;\n"
      "DROP INDEX search_index_scope_idx;\n"
      "DROP INDEX search_index_source_idx;\n"
      "DROP TABLE search_index;\n";
  return m;
}

string rebuild_datasets(const string& s, bool source_kind_check) {
  // The instances are not rebuilt here, so `datasets` refers to `canvas_instances` under its real
  // name, while its own children refer to the suffixed `datasets` until the rename.
  return rebuild(
      s,
      {{"datasets", datasets_table("datasets" + s, "canvas_instances", source_kind_check), datasets_columns},
       {"dataset_columns", dataset_columns_table("dataset_columns" + s, "datasets" + s),
        dataset_columns_columns},
       {"dataset_rows", dataset_rows_table("dataset_rows" + s, "datasets" + s), dataset_rows_columns}},
      dataset_indexes);
}

Migration step10() {
  // `item_tags` and `item_meta` point at their item by (`source_kind`, `source_id`) without a
  // foreign key, so no cascade clears them when the item goes, and step 14 has to delete such rows
  // itself. Rows of `item_tags` and `tag_aliases` do go with their tag.
  Migration m;
  // Uniqueness rests on the folded names: two tags with different `name` but equal `name_folded`
  // collide. `item_meta` has no unique index, so an item may hold one key several times. The
  // closing rebuild lifts the CHECK on `source_kind`.
  m.up = "CREATE TABLE tags (\n" + id_column + "  name TEXT NOT NULL " + name_check("name") +
         ",\n"
         "  name_folded TEXT NOT NULL CHECK (length(name_folded) > 0),\n"
         "  color TEXT,\n"
         "  description TEXT,\n" +
         created_updated +
         ") STRICT;\n"
         "CREATE UNIQUE INDEX tags_name_folded_unique_idx ON tags(name_folded);\n"
         "CREATE TABLE item_tags (\n" +
         id_column +
         "  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"
         "  source_kind TEXT NOT NULL CHECK (length(source_kind) > 0),\n"
         "  source_id TEXT NOT NULL CHECK (length(source_id) > 0),\n"
         "  created_at INTEGER NOT NULL CHECK (created_at > 0)\n"
         ") STRICT;\n"
         "CREATE UNIQUE INDEX item_tags_tag_source_unique_idx ON item_tags(tag_id, source_kind, source_id);\n"
         "CREATE INDEX item_tags_source_idx ON item_tags(source_kind, source_id);\n"
         "CREATE TABLE tag_aliases (\n" +
         id_column + "  alias_name TEXT NOT NULL " + name_check("alias_name") +
         ",\n"
         "  alias_folded TEXT NOT NULL CHECK (length(alias_folded) > 0),\n"
         "  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"
         "  created_at INTEGER NOT NULL CHECK (created_at > 0)\n"
         ") STRICT;\n"
         "CREATE UNIQUE INDEX tag_aliases_folded_unique_idx ON tag_aliases(alias_folded);\n"
         "CREATE INDEX tag_aliases_tag_id_idx ON tag_aliases(tag_id);\n"
         "CREATE TABLE item_meta (\n" +
         id_column +
         "  source_kind TEXT NOT NULL CHECK (length(source_kind) > 0),\n"
         "  source_id TEXT NOT NULL CHECK (length(source_id) > 0),\n"
         "  key TEXT NOT NULL CHECK (length(key) > 0 AND length(key) <= 255),\n"
         "  value_text TEXT,\n"
         "  value_folded TEXT,\n"
         "  value_num REAL,\n"
         "  value_num2 REAL,\n"
         "  source TEXT NOT NULL DEFAULT 'user' CHECK (length(source) > 0),\n" +
         created_updated +
         ") STRICT;\n"
         "CREATE INDEX item_meta_source_idx ON item_meta(source_kind, source_id);\n"
         "CREATE INDEX item_meta_key_num_idx ON item_meta(key, value_num);\n"
         "CREATE INDEX item_meta_key_folded_idx ON item_meta(key, value_folded);\n" +
         rebuild_datasets("_v10_new", false);
  m.down =
      "DROP TABLE item_meta;\n"
      "DROP TABLE tag_aliases;\n"
      "DROP TABLE item_tags;\n"
      "DROP TABLE tags;\n" +
      rebuild_datasets("_v9_new", true);
  return m;
}

Migration step11() {
  Migration m;
  // The third value of the shape stays false from here on: true would bring back the `source_kind`
  // CHECK that step 10 removed.
  m.up = rebuild_instances("_v11_new", {11, false, false, true, false}) +
         document_table("rich_text_instances", "canvas_instances");
  m.down = "DROP TABLE rich_text_instances;\n" + rebuild_instances("_down", {10, false, false, true, false});
  return m;
}

Migration step12() {
  Migration m;
  // An added column with a REFERENCES clause must default to NULL while foreign keys are enforced,
  // so existing instances start in no group. Deleting a group deletes the groups nested in it, but
  // its instances stay and lose only their `group_id`.
  m.up = "CREATE TABLE groups (\n" + id_column +
         "  page_id TEXT NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,\n"
         "  parent_group_id TEXT REFERENCES groups(id) ON DELETE CASCADE,\n"
         "  settings TEXT NOT NULL DEFAULT '{}',\n"
         "  schema_version INTEGER NOT NULL CHECK (schema_version > 0),\n" +
         created_updated +
         ") STRICT;\n"
         "CREATE INDEX groups_page_id_idx ON groups(page_id);\n"
         "CREATE INDEX groups_parent_group_id_idx ON groups(parent_group_id);\n"
         "ALTER TABLE canvas_instances ADD COLUMN group_id TEXT REFERENCES groups(id) ON DELETE SET NULL;\n"
         "CREATE INDEX canvas_instances_group_id_idx ON canvas_instances(group_id);\n";
  // SQLite cannot drop a column that carries a foreign key, so undoing the step rebuilds the
  // instance tables without it.
  m.down = "DROP INDEX canvas_instances_group_id_idx;\n" +
           rebuild_instances("_down", {11, false, false, true, true}) +
           "DROP INDEX groups_parent_group_id_idx;\n"
           "DROP INDEX groups_page_id_idx;\n"
           "DROP TABLE groups;\n";
  return m;
}

Migration step13() {
  Migration m;
  // Instances now have `group_id`, so the shape says true and the grouped column list is copied;
  // false would drop the column with all group memberships. `sketch_instances` is new and comes
  // after the rebuild.
  m.up = rebuild_instances("_v13_new", {13, true, false, true, true}) +
         document_table("sketch_instances", "canvas_instances");
  m.down = "DROP TABLE sketch_instances;\n" + rebuild_instances("_down", {12, true, false, true, true});
  return m;
}

Migration step14() {
  // The census comes first because its counts read rows that later statements delete. It lives in
  // the temp schema, so the notebook file does not keep it, and the first DROP clears one left on
  // the connection. `index_rows` counts just the 'canvas' entries; the 'tag' and 'meta' entries
  // removed below are not in it.
  Migration m;
  // The DELETEs pick their rows through `canvases`, so that table can be dropped only after them.
  // Search entries for tags are matched by 'canvas:' plus the id, those for metadata by the same
  // text followed by '#' and more, hence equality for the one and LIKE for the other. Existing
  // instances read `lifecycle` as 'active'; the other added columns start as NULL.
  m.up =
      "DROP TABLE IF EXISTS temp.v14_legacy_census;\n"
      "CREATE TEMP TABLE v14_legacy_census AS SELECT\n"
      "  (SELECT count(*) FROM canvases) AS canvas_rows,\n"
      "  (SELECT count(*) FROM search_index\n"
      "    WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases)) AS index_rows,\n"
      "  (SELECT count(*) FROM item_tags\n"
      "    WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases)) AS tag_rows,\n"
      "  (SELECT count(*) FROM item_meta\n"
      "    WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases)) AS meta_rows;\n"
      "DELETE FROM search_index\n"
      "  WHERE source_kind = 'tag' AND source_id IN (SELECT 'canvas:' || id FROM canvases);\n"
      "DELETE FROM search_index\n"
      "  WHERE source_kind = 'meta'\n"
      "    AND EXISTS (SELECT 1 FROM canvases c WHERE search_index.source_id LIKE 'canvas:' || c.id || "
      "'#%');\n"
      "DELETE FROM item_meta WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases);\n"
      "DELETE FROM item_tags WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases);\n"
      "DELETE FROM search_index\n"
      "  WHERE source_kind = 'canvas' AND source_id IN (SELECT id FROM canvases);\n"
      "DROP INDEX IF EXISTS canvases_page_kind_unique_idx;\n"
      "DROP INDEX IF EXISTS canvases_page_id_idx;\n"
      "DROP TABLE canvases;\n"
      "ALTER TABLE canvas_instances ADD COLUMN lifecycle TEXT NOT NULL DEFAULT 'active';\n"
      "ALTER TABLE canvas_instances ADD COLUMN lifecycle_reason TEXT;\n"
      "ALTER TABLE canvas_instances ADD COLUMN lifecycle_note TEXT;\n"
      "ALTER TABLE canvas_instances ADD COLUMN lifecycle_at INTEGER;\n"
      "CREATE INDEX canvas_instances_lifecycle_idx ON canvas_instances(lifecycle);\n"
      "ALTER TABLE nodes ADD COLUMN archive_reason TEXT;\n"
      "ALTER TABLE nodes ADD COLUMN archive_note TEXT;\n"
      "ALTER TABLE nodes ADD COLUMN archived_at INTEGER;\n";
  // Reads the census this script leaves behind and then drops it, so hook and script must change
  // together.
  m.up_post_hook = &v14_post_hook;
  // The check covers the whole database, so a violation that was there before the step fails it
  // too.
  m.foreign_key_check = true;
  // The lifecycle index goes before its column, as SQLite refuses to drop an indexed column.
  // `canvases` comes back empty; the deleted rows are not restored.
  m.down =
      "DROP INDEX canvas_instances_lifecycle_idx;\n"
      "ALTER TABLE nodes DROP COLUMN archived_at;\n"
      "ALTER TABLE nodes DROP COLUMN archive_note;\n"
      "ALTER TABLE nodes DROP COLUMN archive_reason;\n"
      "ALTER TABLE canvas_instances DROP COLUMN lifecycle_at;\n"
      "ALTER TABLE canvas_instances DROP COLUMN lifecycle_note;\n"
      "ALTER TABLE canvas_instances DROP COLUMN lifecycle_reason;\n"
      "ALTER TABLE canvas_instances DROP COLUMN lifecycle;\n" +
      canvases_table;
  return m;
}

Migration step15() {
  Migration m;
  for (const auto& t : touched_tables) m.up += touch_trigger(t);
  for (auto it = touched_tables.rbegin(); it != touched_tables.rend(); ++it) {
    m.down += "DROP TRIGGER " + *it + "_touch_updated_at;\n";
  }
  return m;
}

Migration step16() {
  Migration m;
  m.up = "ALTER TABLE nodes ADD COLUMN settings TEXT;\n";
  m.down = "ALTER TABLE nodes DROP COLUMN settings;\n";
  return m;
}

// The columns are appended in this order, so it is part of the released step. None has NOT NULL or
// a default: events stored earlier read NULL in all of them.
const std::vector<std::pair<string, string>> v17_event_columns = {
    {"source_ordinal", "INTEGER"},    {"url", "TEXT"},           {"organizer_value", "TEXT"},
    {"organizer_cn", "TEXT"},         {"status", "TEXT"},        {"categories", "TEXT"},
    {"rrule_text", "TEXT"},           {"attachments", "TEXT"},   {"dtstamp_utc", "INTEGER"},
    {"last_modified_utc", "INTEGER"}, {"sequence_no", "INTEGER"}};

Migration step17() {
  Migration m;
  for (const auto& [name, type] : v17_event_columns) {
    m.up += "ALTER TABLE calendar_events ADD COLUMN " + name + " " + type + ";\n";
  }
  // The index on (`event_id`, `ordinal`) reads one event's attendees in order but is not unique,
  // so it does not stop two from sharing an ordinal. The table gets its touch trigger here because
  // step 15 runs before it exists.
  m.up +=
      "CREATE TABLE calendar_event_attendees (\n" + id_column +
      "  event_id TEXT NOT NULL REFERENCES calendar_events(id) ON DELETE CASCADE,\n"
      "  ordinal INTEGER NOT NULL CHECK (ordinal >= 0),\n"
      "  value TEXT NOT NULL DEFAULT '',\n"
      "  cn TEXT,\n"
      "  role TEXT,\n"
      "  partstat TEXT,\n"
      "  rsvp INTEGER NOT NULL DEFAULT 0 CHECK (rsvp IN (0,1)),\n" +
      created_updated +
      ") STRICT;\n"
      "CREATE INDEX calendar_event_attendees_event_id_idx ON calendar_event_attendees(event_id, ordinal);\n" +
      touch_trigger("calendar_event_attendees");
  m.foreign_key_check = true;
  m.down =
      "DROP TRIGGER calendar_event_attendees_touch_updated_at;\n"
      "DROP INDEX calendar_event_attendees_event_id_idx;\n"
      "DROP TABLE calendar_event_attendees;\n";
  for (auto it = v17_event_columns.rbegin(); it != v17_event_columns.rend(); ++it) {
    m.down += "ALTER TABLE calendar_events DROP COLUMN " + it->first + ";\n";
  }
  return m;
}

Migration step18() {
  // `ROW_NUMBER` starts at 1, so `rn - 1` gives positions from 0. A layer is one (`page_id`,
  // `z_index`) pair: with a picture, a newer sketch and a still newer rich text in it, the rich
  // text gets 0, the sketch 1 and the picture 2, since kind outweighs age. The `id` breaks ties of
  // equal `created_at`, so the result does not depend on scan order. Rows with `rn` 1 already hold
  // the default 0 and are not written.
  Migration m;
  // Orders each page layer's instances as the canvas drew them before `z_minor` existed:
  // documents under drawings under pictures under calendars under tables, then by age.
  m.up =
      "ALTER TABLE canvas_instances ADD COLUMN z_minor INTEGER NOT NULL DEFAULT 0 CHECK (z_minor >= 0);\n"
      "UPDATE canvas_instances SET z_minor = ranked.rn - 1\n"
      "FROM (\n"
      "  SELECT id, ROW_NUMBER() OVER (\n"
      "    PARTITION BY page_id, z_index\n"
      "    ORDER BY CASE kind\n"
      "        WHEN 'rich_text' THEN 0 WHEN 'sketch' THEN 1 WHEN 'picture' THEN 2\n"
      "        WHEN 'calendar' THEN 3 WHEN 'database' THEN 4 WHEN 'spreadsheet' THEN 5\n"
      "        ELSE 6 END,\n"
      "      created_at, id\n"
      "  ) AS rn\n"
      "  FROM canvas_instances\n"
      ") AS ranked\n"
      "WHERE canvas_instances.id = ranked.id AND ranked.rn > 1;\n"
      "CREATE INDEX canvas_instances_layer_idx ON canvas_instances(page_id, z_index, z_minor);\n";
  // The index uses `z_minor`, so it has to go before the column.
  m.down =
      "DROP INDEX canvas_instances_layer_idx;\n"
      "ALTER TABLE canvas_instances DROP COLUMN z_minor;\n";
  return m;
}

}  // namespace

const std::vector<Migration>& build_migrations() {
  // A function-local static is built once even when threads call at the same time. It is made from
  // the strings at the top of the file, so a call during another file's static initialisation
  // could find them not yet constructed. Step N sits at index N - 1 and the runner relies on that,
  // so a new step goes at the end and `latest_version` rises with it.
  static const std::vector<Migration> steps = {
      step1(),  step2(),  step3(),  step4(),  step5(),  step6(),  step7(),  step8(),  step9(),
      step10(), step11(), step12(), step13(), step14(), step15(), step16(), step17(), step18(),
  };
  return steps;
}

}  // namespace quillstow::migrations
