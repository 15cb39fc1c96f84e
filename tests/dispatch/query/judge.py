#!/usr/bin/env python3
"""An independent executor of search queries, written from the description of the search command
alone: it evaluates the membership of a query tree as Python sets, drops the rows of hidden tables,
ranks the members by the weighted best full-text row, sorts and pages them, and describes each hit
(page, notebook, snippet, cell position, glob explanation).

Usage: judge.py <notebook.db>, with a JSON list of cases {"tree", "limit", "offset"} on stdin; the
tree is the command record `SearchAstDto` ({"op": "and"|"or"|"not", "left", "right"} or
{"op": "leaf", "leaf": {"kind": ..., ...}}). Prints one JSON line per case: the reply
{"hits": [...], "returned": n} with the hits' members in the reply's order, or {"error": text}.

Only SQLite's own full-text functions are asked for what no one else can compute (MATCH, bm25,
snippet); everything else is done here.
"""
import json
import sqlite3
import sys
import unicodedata

PAGE_CAP = 200
RANKED_CAP = 5000
WEIGHTS = {"name": 2.5, "title": 2.5, "tag": 2.0, "caption": 1.5}


# --- glob matching, code point by code point ------------------------------------------------

def lower_form(c):
    return c.lower()[0] if c.lower() else c


def upper_form(c):
    return c.upper()[0] if c.upper() else c


def read_class(p, start):
    """Returns (negated, members, end) with end the index after ']', or None without one."""
    q = start + 1
    negated = False
    if q < len(p) and p[q] == "^":
        negated = True
        q += 1
    if q >= len(p):
        return None
    members = []
    first = True
    while q < len(p):
        if not first and p[q] == "]":
            return negated, members, q + 1
        first = False
        if q + 2 < len(p) and p[q + 1] == "-" and p[q + 2] != "]":
            members.append((p[q], p[q + 2]))
            q += 3
        else:
            members.append((p[q], None))
            q += 1
    return None


def in_class(x, members):
    for a, b in members:
        if b is None:
            if x == a or lower_form(x) == lower_form(a):
                return True
        else:
            for v in (x, lower_form(x), upper_form(x)):
                for lo, hi in ((a, b), (lower_form(a), lower_form(b)), (upper_form(a), upper_form(b))):
                    if ord(lo) <= ord(v) <= ord(hi):
                        return True
    return False


def glob(pattern, text):
    p, t = list(pattern), list(text)
    i = j = 0
    star = None
    while True:
        if i == len(p):
            if j == len(t):
                return True
        else:
            c = p[i]
            if c == "*":
                star = (i + 1, j)
                i += 1
                continue
            if j == len(t):
                return all(x == "*" for x in p[i:])
            if c == "?":
                i += 1
                j += 1
                continue
            if c == "[":
                cls = read_class(p, i)
                if cls is not None:
                    negated, members, end = cls
                    if in_class(t[j], members) != negated:
                        i, j = end, j + 1
                        continue
                elif t[j] == "[" or lower_form(t[j]) == "[":
                    i, j = i + 1, j + 1
                    continue
            elif c == t[j] or lower_form(c) == lower_form(t[j]):
                i, j = i + 1, j + 1
                continue
        if star is None:
            return False
        star = (star[0], star[1] + 1)
        i, j = star


# --- item keys -------------------------------------------------------------------------------

class Notebook:
    def __init__(self, path):
        self.db = sqlite3.connect(path)
        q = self.db.execute
        self.nodes = {r[0]: (r[1], r[2]) for r in q("SELECT id, parent_id, kind FROM nodes")}
        self.instances = {r[0]: (r[1], r[2], r[3]) for r in q("SELECT id, page_id, kind, settings FROM canvas_instances")}
        self.events = dict(q("SELECT id, instance_id FROM calendar_events"))
        self.datasets = dict(q("SELECT id, instance_id FROM datasets"))
        self.rows = {r[0]: (r[1], r[2]) for r in q("SELECT id, dataset_id, seq FROM dataset_rows")}
        self.columns = {(r[0], r[1]): (r[2], r[3]) for r in q("SELECT dataset_id, col_key, name, position FROM dataset_columns")}
        self.index = list(q("SELECT id, source_kind, source_id, scope, field, text FROM search_index"))

    def note_key(self, key):
        # A note is tagged and described as an instance but is found as its canvas.
        if key.startswith("instance:"):
            inst = self.instances.get(key[len("instance:"):])
            if inst and inst[1] == "rich_text":
                return "canvas:" + key[len("instance:"):]
        return key

    def key_of_row(self, kind, sid):
        if kind == "node":
            return "node:" + sid
        if kind == "canvas":
            return "canvas:" + sid
        if kind == "picture_caption":
            return "instance:" + sid
        if kind == "calendar_event":
            inst = self.events.get(sid)
            return None if inst is None else "instance:" + inst
        parts = sid.split("#")
        if kind == "dataset_column":
            return None if len(parts) < 2 else "dataset:" + parts[0]
        if kind == "dataset_cell":
            return None if len(parts) < 3 else "dataset_row:" + parts[1]
        if kind == "tag":
            return self.note_key(sid)
        if kind == "meta":
            return self.note_key(parts[0])
        return None

    def stored_key(self, kind, sid):
        return self.note_key(kind + ":" + sid)

    # --- membership ---

    def fts_rows(self, match):
        return [r[0] for r in self.db.execute("SELECT rowid FROM search_index_fts WHERE search_index_fts MATCH ?", (match,))]

    def keys_of_rowids(self, rowids):
        by_id = {r[0]: r for r in self.index}
        out = set()
        for rid in rowids:
            r = by_id.get(rid)
            if r:
                k = self.key_of_row(r[1], r[2])
                if k is not None:
                    out.add(k)
        return out

    def members(self, node):
        op = node["op"]
        if op != "leaf":
            a, b = self.members(node["left"]), self.members(node["right"])
            return a & b if op == "and" else a | b if op == "or" else a - b
        leaf = node["leaf"]
        kind = leaf["kind"]
        if kind in ("text", "phrase"):
            return self.keys_of_rowids(self.fts_rows(fts_term(leaf)))
        if kind == "glob":
            return {k for r in self.index if glob(leaf["pattern"], r[5]) and (leaf.get("field") is None or r[4] == leaf["field"])
                    for k in [self.key_of_row(r[1], r[2])] if k is not None}
        if kind == "tag":
            folded = fold(leaf["value"])
            tag_ids = {r[0] for r in self.db.execute("SELECT id FROM tags WHERE name_folded = ?", (folded,))}
            tag_ids |= {r[0] for r in self.db.execute("SELECT tag_id FROM tag_aliases WHERE alias_folded = ?", (folded,))}
            return {self.stored_key(k, s) for t, k, s in self.db.execute("SELECT tag_id, source_kind, source_id FROM item_tags")
                    if folded and t in tag_ids}
        if kind == "kind":
            word = leaf["value"].strip().lower()
            words = {"picture": ("i", "picture"), "photo": ("i", "picture"), "image": ("i", "picture"),
                     "calendar": ("i", "calendar"), "page": ("n", "page"), "section": ("n", "group"),
                     "group": ("n", "group"), "notebook": ("n", "notebook")}
            if word in words:
                table, k = words[word]
                if table == "i":
                    return {"instance:" + i for i, v in self.instances.items() if v[1] == k}
                return {"node:" + i for i, v in self.nodes.items() if v[1] == k}
            if word in ("canvas", "note", "richtext", "rich_text"):
                return {"canvas:" + i for i, v in self.instances.items() if v[1] == "rich_text"}
            if word in ("table", "dataset", "spreadsheet"):
                return {"dataset:" + i for i in self.datasets}
            raise QueryError("search query references an unknown kind")
        if kind == "date_range":
            return {self.stored_key(k, s) for k, s, v in
                    self.db.execute("SELECT source_kind, source_id, value_num FROM item_meta WHERE key = 'capture_time'")
                    if v is not None and leaf["lo_epoch"] <= v < leaf["hi_epoch"]}
        if kind == "scope":
            under = {leaf["node_id"]}
            grew = True
            while grew:
                more = {i for i, (parent, _) in self.nodes.items() if parent in under} - under
                grew = bool(more)
                under |= more
            return {k for r in self.index if r[3] in under for k in [self.key_of_row(r[1], r[2])] if k is not None}
        raise QueryError("search query uses an unsupported feature")

    def hidden_row_keys(self):
        out = set()
        for rid, (ds, _) in self.rows.items():
            inst = self.instances.get(self.datasets.get(ds))
            if not inst:
                continue
            try:
                settings = json.loads(inst[2])
            except (TypeError, ValueError):
                continue
            if isinstance(settings, dict) and settings.get("hidden") == 1:
                out.add("dataset_row:" + rid)
        return out

    # --- describing hits ---

    def notebook_of(self, node_id):
        seen = set()
        while node_id is not None and node_id in self.nodes and node_id not in seen:
            seen.add(node_id)
            parent, kind = self.nodes[node_id]
            if kind == "notebook":
                return node_id
            node_id = parent
        return None

    def place(self, kind, iid):
        if kind == "node":
            page = iid if iid in self.nodes and self.nodes[iid][1] == "page" else None
            return self.notebook_of(iid), page
        page = None
        if kind == "canvas":
            inst = self.instances.get(iid)
            page = inst[0] if inst and inst[1] == "rich_text" else None
        elif kind == "instance":
            inst = self.instances.get(iid)
            page = inst[0] if inst else None
        elif kind == "dataset":
            inst = self.instances.get(self.datasets.get(iid))
            page = inst[0] if inst else None
        elif kind == "dataset_row":
            row = self.rows.get(iid)
            inst = self.instances.get(self.datasets.get(row[0])) if row else None
            page = inst[0] if inst else None
        if page is None:
            return None, None
        return self.notebook_of(page), page

    def cell(self, kind, sid):
        if kind != "dataset_cell":
            return None
        parts = sid.split("#", 2)
        if len(parts) != 3 or not all(parts):
            return None
        ds, row, col = parts
        name, position = self.columns.get((ds, col), ("", None))
        index = 0 if position is None or not 0 <= position + 1 <= 0xFFFFFFFF else position + 1
        row_index = 0
        if row in self.rows:
            order = sorted((seq, rid) for rid, (d, seq) in self.rows.items() if d == ds)
            row_index = order.index((self.rows[row][1], row)) + 1
        return {"dataset_id": ds, "row_id": row, "column": col, "column_name": name, "column_index": index,
                "row_index": row_index}


class QueryError(Exception):
    pass


def fold(text):
    text = unicodedata.normalize("NFD", unicodedata.normalize("NFC", text).lower())
    text = "".join(c for c in text if unicodedata.category(c) not in ("Mn", "Mc", "Me"))
    return unicodedata.normalize("NFC", text)


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def fts_term(leaf):
    if leaf["kind"] == "text":
        return quote(leaf["token"]) + (" *" if leaf.get("prefix") else "")
    return quote(" ".join(leaf["words"]))


def ranking_leaves(node):
    if node["op"] == "leaf":
        return [node["leaf"]] if node["leaf"]["kind"] in ("text", "phrase") else []
    out = ranking_leaves(node["left"])
    if node["op"] != "not":
        out += ranking_leaves(node["right"])
    return out


def glob_leaves(node):
    if node["op"] == "leaf":
        return [node["leaf"]] if node["leaf"]["kind"] == "glob" else []
    return glob_leaves(node["left"]) + glob_leaves(node["right"])


def execute(nb, tree, limit, offset):
    page_size = min(limit, PAGE_CAP)
    members = {k for k in nb.members(tree) if k is not None} - nb.hidden_row_keys()
    terms = ranking_leaves(tree)
    hits = []
    if terms:
        if len(members) > RANKED_CAP:
            raise QueryError("the judge cannot know which members SQLite keeps")
        match = " OR ".join(fts_term(t) for t in terms)
        best = {}
        for rid, b, field, skind, sid in nb.db.execute(
                "SELECT rowid, bm25(search_index_fts), field, source_kind, "
                "(SELECT source_id FROM search_index WHERE id = search_index_fts.rowid) "
                "FROM search_index_fts WHERE search_index_fts MATCH ?", (match,)):
            if sid is None:
                continue
            key = nb.key_of_row(skind, sid)
            if key is None:
                continue
            score = float(b) * WEIGHTS.get(field, 1.0)
            if key not in best or score < best[key][0]:
                best[key] = (score, field, skind, sid, rid)
        ranked = sorted((k for k in members if k in best), key=lambda k: (best[k][0], k.encode()))
        unranked = sorted((k for k in members if k not in best), key=lambda k: k.encode())
        page = (ranked + unranked)[offset:offset + page_size] if page_size else []
        for key in page:
            if ":" not in key:
                continue
            kind, iid = key.split(":", 1)
            notebook, page_id = nb.place(kind, iid)
            hit = [kind, iid, notebook, page_id, None, None, None, None]
            if key in best:
                score, field, skind, sid, rid = best[key]
                snip = nb.db.execute(
                    "SELECT snippet(search_index_fts, 3, '[', ']', '\u2026', 10) FROM search_index_fts "
                    "WHERE rowid = ? AND search_index_fts MATCH ?", (rid, match)).fetchone()
                hit[4] = snip[0] if snip else None
                hit[5] = score
                hit[6] = field
                hit[7] = nb.cell(skind, sid)
            hits.append(hit)
    else:
        for key in sorted(members, key=lambda k: k.encode())[offset:offset + page_size]:
            if ":" not in key:
                continue
            kind, iid = key.split(":", 1)
            notebook, page_id = nb.place(kind, iid)
            hits.append([kind, iid, notebook, page_id, None, None, None, None])

    leaves = glob_leaves(tree)
    if leaves:
        on_page = {h[0] + ":" + h[1] for h in hits}
        explained = {}
        for leaf in leaves:
            rows = sorted((r for r in nb.index if glob(leaf["pattern"], r[5])
                           and (leaf.get("field") is None or r[4] == leaf["field"])),
                          key=lambda r: (r[1].encode(), r[2].encode()))
            for r in rows:
                key = nb.key_of_row(r[1], r[2])
                if key is None or key not in on_page or key in explained:
                    continue
                explained[key] = (r[4], nb.cell(r[1], r[2]))
        for h in hits:
            key = h[0] + ":" + h[1]
            if h[6] is None and key in explained:
                h[6], h[7] = explained[key]
    return hits


FIELDS = ("item_kind", "item_id", "notebook_id", "page_id", "snippet", "score", "matched_field", "cell")


def main():
    nb = Notebook(sys.argv[1])
    for case in json.load(sys.stdin):
        try:
            hits = []
            for hit in execute(nb, case["tree"], case["limit"], case["offset"]):
                record = dict(zip(FIELDS[:7], hit[:7]))
                record["provenance"] = None
                record["cell"] = hit[7]
                hits.append(record)
            reply = {"hits": hits, "returned": len(hits)}
        except QueryError as e:
            reply = {"error": str(e)}
        print(json.dumps(reply, ensure_ascii=False, separators=(",", ":")))


if __name__ == "__main__":
    main()
