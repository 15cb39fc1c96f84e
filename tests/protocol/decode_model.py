#!/usr/bin/env python3
"""A second model of how command arguments decode, written from the protocol's field tables and
decoding rules, and used as a judge of the C++ decoders.

It generates argument values for a dozen records, mutates them (wrong kinds, nulls, floats,
-0, integers beyond 64 bits, one-member maps, unknown and non-string tags, short and long
arrays, unknown and repeated members) and prints one JSON array per line and case:

    [record, argument text, "ok <decoded value written back>" or "err <message>"]

Usage: decode_model.py SEED CASES_PER_RECORD
       decode_model.py trees   (query trees on standard input, one per line: see check_trees)
"""
import json
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "json"))
from judge import number_text, quote  # noqa: E402  (the number and string forms of replies)


class Fail(Exception):
    pass


# ---- Parsing as the command channel does: members in order, a repeated member's later value
# at the earlier place; -0 and integers beyond 64 bits are floats.

class Pairs(list):
    pass


def pairs_hook(pairs):
    out = Pairs()
    where = {}
    for k, v in pairs:
        if k in where:
            out[where[k]] = (k, v)
        else:
            where[k] = len(out)
            out.append((k, v))
    return out


def parse_int(s):
    if s == "-0":
        return -0.0
    v = int(s)
    return v if -(2 ** 63) <= v < 2 ** 64 else float(s)


def parse(text):
    return json.loads(text, object_pairs_hook=pairs_hook, parse_int=parse_int)


# ---- Descriptions inside messages.

def debug_quote(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o == 0:
            out.append("\\0")
        elif o < 0x20 or 0x7F <= o <= 0x9F:
            out.append("\\u{%x}" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def describe(v):
    if v is None:
        return "null"
    if v is True or v is False:
        return "boolean `%s`" % ("true" if v else "false")
    if isinstance(v, int):
        return "integer `%d`" % v
    if isinstance(v, float):
        return "floating point `%s`" % number_text(v)
    if isinstance(v, str):
        return "string " + debug_quote(v)
    if isinstance(v, Pairs):
        return "map"
    return "sequence"


def invalid_type(v, expected):
    return Fail("invalid type: %s, expected %s" % (describe(v), expected))


def listing(names):
    ticked = ["`%s`" % n for n in names]
    if len(ticked) == 2:
        return ticked[0] + " or " + ticked[1]
    return "one of " + ", ".join(ticked)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


# ---- Kinds: decode a parsed value or raise Fail; write a decoded value.

class Text:
    def decode(self, v):
        if isinstance(v, str):
            return v
        raise invalid_type(v, "a string")

    def write(self, x):
        return quote(x)


class Int:
    def __init__(self, name, lo, hi):
        self.name, self.lo, self.hi = name, lo, hi

    def decode(self, v):
        if is_int(v):
            if self.lo <= v <= self.hi:
                return v
            raise Fail("invalid value: integer `%d`, expected %s" % (v, self.name))
        raise invalid_type(v, self.name)

    def write(self, x):
        return str(x)


class Real:
    def decode(self, v):
        if is_int(v):
            return float(v)
        if isinstance(v, float):
            return v
        raise invalid_type(v, "f64")

    def write(self, x):
        return number_text(x)


class Bool:
    def decode(self, v):
        if v is True or v is False:
            return v
        raise invalid_type(v, "a boolean")

    def write(self, x):
        return "true" if x else "false"


class ListOf:
    def __init__(self, kind):
        self.kind = kind

    def decode(self, v):
        if isinstance(v, list) and not isinstance(v, Pairs):
            return [self.kind.decode(e) for e in v]
        raise invalid_type(v, "a sequence")

    def write(self, xs):
        return "[" + ",".join(self.kind.write(x) for x in xs) + "]"


class Opt:
    def __init__(self, kind):
        self.kind = kind

    def decode(self, v):
        return None if v is None else self.kind.decode(v)

    def write(self, x):
        return "null" if x is None else self.kind.write(x)


class Word:
    def __init__(self, words):
        self.words = words

    def decode(self, v):
        if isinstance(v, str):
            return self.lookup(v)
        if isinstance(v, Pairs):
            if len(v) != 1:
                raise Fail("invalid value: map, expected map with a single key")
            word = self.lookup(v[0][0])
            if v[0][1] is not None:
                raise invalid_type(v[0][1], "unit")
            return word
        raise invalid_type(v, "string or map")

    def lookup(self, name):
        if name in self.words:
            return name
        raise Fail("unknown variant `%s`, expected %s" % (name, listing(self.words)))

    def write(self, x):
        return quote(x)


class Field:
    # presence: required, optional (absent or null: none), defaulted (absent: default),
    # lenient (absent or not a valid value: default)
    # omit_default: the member is written only when its value differs from the default.
    def __init__(self, name, kind, presence="required", default=None, omit_default=False):
        self.name, self.kind, self.presence, self.default = name, kind, presence, default
        self.omit_default = omit_default
        if presence == "optional":
            self.kind = Opt(kind)

    def take(self, v):
        if self.presence == "lenient":
            try:
                return self.kind.decode(v)
            except Fail:
                return self.default
        return self.kind.decode(v)


class Record:
    def __init__(self, name, fields, variant=False):
        self.fields = fields
        self.label = ("struct variant " if variant else "struct ") + name
        self.variant = variant
        n = len(fields)
        self.count_text = "%s with %d element%s" % (self.label, n, "" if n == 1 else "s")

    def decode(self, v):
        if isinstance(v, Pairs):
            return self.from_pairs(v)
        if isinstance(v, list):
            return self.from_list(v)
        raise invalid_type(v, self.label)

    def from_pairs(self, pairs, skip=None):
        got = {}
        names = [f.name for f in self.fields]
        for k, x in pairs:
            if k == skip or k not in names:
                continue
            got[k] = self.fields[names.index(k)].take(x)
        out = []
        for f in self.fields:
            if f.name in got:
                out.append(got[f.name])
            elif f.presence == "required":
                raise Fail("missing field `%s`" % f.name)
            else:
                out.append(f.default)
        return out

    def from_list(self, elements):
        out = []
        for i, f in enumerate(self.fields):
            if i < len(elements):
                out.append(f.take(elements[i]))
            elif f.presence in ("defaulted", "lenient"):
                out.append(f.default)
            else:
                raise Fail("invalid length %d, expected %s" % (len(elements), self.count_text))
        n = len(self.fields)
        if len(elements) > n:
            if not self.variant:
                raise Fail("invalid length %d, expected fewer elements in array" % len(elements))
            raise Fail("invalid length %d, expected %d element%s in sequence" % (len(elements), n, "" if n == 1 else "s"))
        return out

    def members(self, values):
        return ",".join(quote(f.name) + ":" + f.kind.write(x) for f, x in zip(self.fields, values)
                        if not (f.omit_default and x == f.default))

    def write(self, values):
        return "{" + self.members(values) + "}"


class Tagged:
    # variants: (wire name, CamelCase name, fields or None). `by_index`: the tag may also be the
    # variant's index in declared order (an enumeration nested in a variant's content).
    def __init__(self, name, tag, variants, by_index=False):
        self.tag = tag
        self.by_index = by_index
        self.label = "internally tagged enum " + name
        self.wires = [w for w, _, _ in variants]
        self.variants = [(w, None if fields is None else Record(name + "::" + camel, fields, variant=True))
                         for w, camel, fields in variants]

    def decode(self, v):
        if isinstance(v, Pairs):
            tags = [x for k, x in v if k == self.tag]
            if not tags:
                raise Fail("missing field `%s`" % self.tag)
            i = self.variant_of(tags[0])
            content = self.variants[i][1]
            return (i, None if content is None else content.from_pairs(v, skip=self.tag))
        if isinstance(v, list):
            if not v:
                raise Fail("missing field `%s`" % self.tag)
            i = self.variant_of(v[0])
            content = self.variants[i][1]
            return (i, None if content is None else content.from_list(v[1:]))
        raise invalid_type(v, self.label)

    def variant_of(self, t):
        if isinstance(t, str):
            if t in self.wires:
                return self.wires.index(t)
            raise Fail("unknown variant `%s`, expected %s" % (t, listing(self.wires)))
        if self.by_index and is_int(t) and t >= 0:
            if t < len(self.wires):
                return t
            raise Fail("invalid value: integer `%d`, expected variant index 0 <= i < %d" % (t, len(self.wires)))
        raise invalid_type(t, "variant identifier")

    def write(self, x):
        i, values = x
        wire, content = self.variants[i]
        head = quote(self.tag) + ":" + quote(wire)
        return "{" + head + ("" if content is None else "," + content.members(values)) + "}"


# ---- The records, from the protocol's tables.

TEXT, REAL, BOOL = Text(), Real(), Bool()
I64 = Int("i64", -(2 ** 63), 2 ** 63 - 1)
U32 = Int("u32", 0, 2 ** 32 - 1)
U16 = Int("u16", 0, 2 ** 16 - 1)
F = Field

NODE_KIND = Word(["notebook", "group", "page"])
NODE_POSITION = Tagged("NodePosition", "type", [
    ("append", "Append", None),
    ("prepend", "Prepend", None),
    ("after", "After", [F("sibling_id", TEXT)]),
    ("before", "Before", [F("sibling_id", TEXT)]),
])
META_VALUE = Tagged("MetaValueDto", "type", [
    ("text", "Text", [F("value", TEXT)]),
    ("number", "Number", [F("value", REAL)]),
    ("datetime", "Datetime", [F("epoch_secs", REAL), F("iso8601", TEXT)]),
    ("geo", "Geo", [F("lat", REAL), F("lon", REAL)]),
    ("bool", "Bool", [F("value", BOOL)]),
])
DESTINATION = Tagged("DestinationRef", "kind", [
    ("path", "Path", [F("path", TEXT)]),
    ("registered", "Registered", [F("entry_id", TEXT)]),
])


class Ref:
    """A kind defined further down: the operands of a query tree node are nodes again."""

    def __init__(self, get):
        self.get = get

    def decode(self, v):
        return self.get().decode(v)

    def write(self, x):
        return self.get().write(x)


# The search query tree: nodes tagged `op`, leaves tagged `kind`. Wherever a node or a leaf is
# nested in a node's content its tag may also be an index; only the root's may not.
SEARCH_LEAF = Tagged("SearchLeafDto", "kind", [
    ("text", "Text", [F("token", TEXT), F("prefix", BOOL)]),
    ("phrase", "Phrase", [F("words", ListOf(TEXT))]),
    ("tag", "Tag", [F("value", TEXT)]),
    ("kind", "Kind", [F("value", TEXT)]),
    ("date_range", "DateRange", [F("lo_epoch", REAL), F("hi_epoch", REAL)]),
    ("scope", "Scope", [F("node_id", TEXT)]),
    ("geo_box", "GeoBox", [F("min_lat", REAL), F("min_lon", REAL), F("max_lat", REAL), F("max_lon", REAL)]),
    ("glob", "Glob", [F("pattern", TEXT), F("field", TEXT, "optional")]),
], by_index=True)


def search_ast(by_index):
    operands = [F("left", Ref(lambda: SEARCH_AST_BRANCH)), F("right", Ref(lambda: SEARCH_AST_BRANCH))]
    return Tagged("SearchAstDto", "op", [
        ("leaf", "Leaf", [F("leaf", SEARCH_LEAF)]),
        ("and", "And", operands),
        ("or", "Or", operands),
        ("not", "Not", operands),
    ], by_index=by_index)


SEARCH_AST = search_ast(False)
SEARCH_AST_BRANCH = search_ast(True)
SEARCH_MODE = Word(["advanced", "plain"])

FORM_DESTINATION = Tagged("FormFileDestination", "kind", [
    ("bundle", "Bundle", None),
    ("external", "External", [F("folder", TEXT)]),
])
GEOMETRY = [F("x", I64), F("y", I64), F("width", I64), F("height", I64), F("z_index", I64)]
REPAIR_PLAN = Record("RepairPlanDto", [F("recompute_refcounts", BOOL), F("remove_orphan_files", BOOL),
                                       F("vacuum", BOOL), F("rebuild_search_index", BOOL)])
HISTORY_ENTRY = Record("BackupHistoryEntry", [F("notebook_id", TEXT), F("destination_id", TEXT),
                                              F("last_success_at", REAL)])


def lenient(name, kind, default):
    return F(name, kind, "lenient", default)


RECORDS = {
    "NewNode": Record("NewNode", [F("kind", NODE_KIND), F("parent_id", TEXT, "optional"), F("name", TEXT),
                                  F("position", NODE_POSITION)]),
    "MoveNodeRequest": Record("MoveNodeRequest", [F("node_id", TEXT), F("new_parent_id", TEXT, "optional"),
                                                  F("position", NODE_POSITION)]),
    "UpdateInstanceRequest": Record("UpdateInstanceRequest", [F("id", TEXT)] + GEOMETRY + [
        F("z_minor", I64, "optional"), F("settings", TEXT)]),
    "CreateRichTextInstanceRequest": Record("CreateRichTextInstanceRequest", [F("page_id", TEXT)] + GEOMETRY + [
        F("settings", TEXT), F("page_opening", BOOL, "defaulted", False)]),
    "SetItemMetaRequest": Record("SetItemMetaRequest", [F("source_kind", TEXT), F("source_id", TEXT), F("key", TEXT),
                                                        F("value", META_VALUE)]),
    "RepairNotebookRequest": Record("RepairNotebookRequest", [F("plan", REPAIR_PLAN)]),
    "GroupMembershipRequest": Record("GroupMembershipRequest", [F("group_id", TEXT), F("instance_ids", ListOf(TEXT))]),
    "RecordShutdownRequest": Record("RecordShutdownRequest", [F("flush_ok", BOOL), F("failed_stores", U32),
                                                              F("timed_out", BOOL)]),
    "CheckNotebookHealthRequest": Record("CheckNotebookHealthRequest", [F("quick", BOOL, "defaulted", False)]),
    "ArchiveInstanceRequest": Record("ArchiveInstanceRequest", [F("id", TEXT), F("reason", TEXT),
                                                                F("note", TEXT, "optional")]),
    "GenerationRequest": Record("GenerationRequest", [F("destination", DESTINATION), F("generation_id", TEXT)]),
    "AppSettings": Record("AppSettings", [
        F("theme", TEXT),
        F("recent_bundle_paths", ListOf(TEXT)),
        F("external_reference_downloads", BOOL, "defaulted", False),
        F("backup_destination_path", Opt(TEXT), "defaulted", None),
        F("backup_destination_id", Opt(TEXT), "defaulted", None),
        F("backup_history", ListOf(HISTORY_ENTRY), "defaulted", []),
        lenient("palette", TEXT, "verdanel"),
        lenient("font_sans", TEXT, "inter"),
        lenient("font_serif", TEXT, "literata"),
        lenient("font_mono", TEXT, "jetbrains-mono"),
        lenient("ui_scale", U16, 110),
        lenient("corner_style", TEXT, "rounded"),
        lenient("search_mode_default", TEXT, "plain"),
        lenient("show_oncanvas_controls", BOOL, False),
        lenient("hide_canvas_frames", BOOL, False),
        lenient("show_true_stored_values", BOOL, False),
        lenient("rich_text_native_scrollbar", BOOL, False),
        lenient("check_notebook_on_open", BOOL, True),
        lenient("canvas_padding_px", U32, 0),
        lenient("auto_layout_fits_contents", BOOL, False),
        lenient("protect_group_sizes", BOOL, True),
        lenient("canvas_selection_frame", TEXT, "default"),
        lenient("notice_duration", TEXT, "normal"),
        F("notebook_pane_width_px", U32, "lenient", 0, omit_default=True),
    ]),
    "ParseSearchQueryRequest": Record("ParseSearchQueryRequest", [F("text", TEXT), F("mode", SEARCH_MODE)]),
    "SearchQueryRequest": Record("SearchQueryRequest", [F("query", SEARCH_AST), F("limit", U32), F("offset", U32)]),
    "SearchCapabilitiesRequest": Record("SearchCapabilitiesRequest", []),
    "AddDatasetRequest": Record("AddDatasetRequest", [F("path", TEXT), F("page_id", TEXT)] + GEOMETRY + [
        F("settings", TEXT)]),
    "PickIcsRequest": Record("PickIcsRequest", [F("page_id", TEXT)] + GEOMETRY + [F("settings", TEXT)]),
    "ListDatasetRequest": Record("ListDatasetRequest", [F("instance_id", TEXT), F("sort_col_key", TEXT, "optional"),
                                                        F("descending", BOOL)]),
    "AddColumnRequest": Record("AddColumnRequest", [F("instance_id", TEXT), F("name", TEXT), F("type_hint", TEXT),
                                                    F("position", I64)]),
    "WriteFormAnswersFileRequest": Record("WriteFormAnswersFileRequest", [F("page_id", TEXT), F("format", TEXT),
                                                                          F("text", TEXT),
                                                                          F("destination", FORM_DESTINATION)]),
    "ListAllTagsRequest": Record("ListAllTagsRequest", []),
    "ApplyTagRequest": Record("ApplyTagRequest", [F("tag_id", TEXT), F("source_kind", TEXT), F("source_id", TEXT)]),
    "RestoreRequest": Record("RestoreRequest", [F("destination", DESTINATION), F("generation_id", TEXT),
                                                F("into_parent_dir", TEXT), F("folder_name", TEXT)]),
    "RotatePassphraseRequest": Record("RotatePassphraseRequest", [F("destination", DESTINATION),
                                                                  F("current_passphrase", TEXT),
                                                                  F("new_passphrase", TEXT)]),
    "ReconcileReclaimRequest": Record("ReconcileReclaimRequest", [F("destination", DESTINATION),
                                                                  F("listing_asserted_complete", BOOL)]),
    "EraseRollbackFileRequest": Record("EraseRollbackFileRequest", [F("version", REAL)]),
    "SaveHostDestinationRequest": Record("SaveHostDestinationRequest", [F("entry_id", TEXT, "optional"),
                                                                        F("nickname", TEXT),
                                                                        F("pairing_code", TEXT, "optional")]),
    "SaveObjectStoreDestinationRequest": Record("SaveObjectStoreDestinationRequest", [
        F("entry_id", TEXT, "optional"), F("nickname", TEXT), F("bucket", TEXT), F("region", TEXT), F("host", TEXT),
        F("addressing", Word(["virtual-hosted", "path"])), F("access_key_id", TEXT),
        F("secret_access_key", TEXT, "optional")]),
    "BundleSettings": Record("BundleSettings", [
        F("h1_default_enabled", BOOL),
        F("page_layout_mode", Word(["reflow", "fixed_width"])),
        F("hide_original_on_convert", BOOL, "defaulted", False),
        F("column_clear_clears_matching_cells", BOOL, "defaulted", True),
        F("hide_canvas_frames", BOOL, "defaulted", False),
        lenient("link_highlight_mode", Word(["persistent", "hover"]), "persistent"),
    ]),
}


# ---- Generating argument values. Objects are lists of [key, value] so that a key can repeat;
# numbers are kept as their text.

class Obj(list):
    pass


class Num(str):
    pass


NUMBER_TEXTS = [
    "0", "-0", "-0.0", "1", "-1", "7", "12.0", "12.5", "1e2", "1E-3", "0.5", "-2.25", "3", "65535", "65536",
    "4294967295", "4294967296", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
    "1700000000000", "1.7976931348623157e308", "5e-324", "125", "125.0", "110",
]
STRING_PIECES = ["a", "Z", "page", "append", "node 7", "\"", "\\", "\n", "\t", "\x1b", "\x00", "\u00e9", "\u6f22",
                 "\U0001F600", "{}", " ", "3"]


def emit(v, rng):
    if v is None:
        return "null"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, Num):
        return str(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=rng.random() < 0.5)
    if isinstance(v, Obj):
        return "{" + ",".join(json.dumps(k) + ":" + emit(x, rng) for k, x in v) + "}"
    return "[" + ",".join(emit(x, rng) for x in v) + "]"


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.depth = 0  # tagged values being generated inside each other

    def chance(self, p):
        return self.rng.random() < p

    def text(self):
        return "".join(self.rng.choice(STRING_PIECES) for _ in range(self.rng.randrange(4)))

    def weird(self):
        r = self.rng
        pick = r.randrange(12)
        if pick == 0:
            return None
        if pick == 1:
            return r.choice([True, False])
        if pick in (2, 3):
            return Num(r.choice(NUMBER_TEXTS))
        if pick == 4:
            return self.text()
        if pick == 5:
            return []
        if pick == 6:
            return [self.weird() for _ in range(r.randrange(1, 3))]
        if pick == 7:
            return Obj()
        if pick == 8:  # a one-member map, as a word enumeration takes
            return Obj([[r.choice(["page", "group", "reflow", "hover", "fixed_width", "x"]),
                         r.choice([None, None, Num("1"), Obj(), "x"])]])
        if pick == 9:
            return Obj([["a", Num("1")], ["b", None]])
        if pick == 10:
            return r.choice(["append", "page", "hover", "reflow", "fixed_width", "persistent", "group", "text", "path",
                             "virtual-hosted", "virtual", "bundle", "external"])
        return Obj([["type", r.choice(["append", "after", "number", "geo", "x"])], ["value", Num("1")]])

    def valid(self, kind):
        r = self.rng
        if isinstance(kind, Text):
            return self.text()
        if isinstance(kind, Int):
            if self.chance(0.3):
                return Num(r.choice(["0", str(kind.lo), str(kind.hi), "1", "42"]))
            return r.randint(kind.lo, kind.hi)
        if isinstance(kind, Real):
            return Num(r.choice(NUMBER_TEXTS[:13] + ["1700000000.5", "-90", "180", "0.1"])) if self.chance(0.5) \
                else Num(repr(r.uniform(-1e6, 1e6)))
        if isinstance(kind, Bool):
            return r.choice([True, False])
        if isinstance(kind, ListOf):
            return [self.valid(kind.kind) for _ in range(r.randrange(3))]
        if isinstance(kind, Opt):
            return None if self.chance(0.3) else self.valid(kind.kind)
        if isinstance(kind, Word):
            word = r.choice(kind.words)
            return Obj([[word, None]]) if self.chance(0.2) else word
        if isinstance(kind, Record):
            return self.record(kind)
        if isinstance(kind, Tagged):
            self.depth += 1
            try:
                return self.tagged(kind)
            finally:
                self.depth -= 1
        if isinstance(kind, Ref):
            return self.valid(kind.get())
        raise AssertionError(kind)

    def record(self, rec, skip_ok=True):
        r = self.rng
        if self.chance(0.2):  # the array form
            values = [self.valid(f.kind) for f in rec.fields]
            while values and rec.fields[len(values) - 1].presence in ("defaulted", "lenient") and self.chance(0.4):
                values.pop()
            return values
        members = Obj()
        for f in rec.fields:
            if f.presence != "required" and skip_ok and self.chance(0.3):
                continue
            members.append([f.name, self.valid(f.kind)])
        if self.chance(0.3):
            r.shuffle(members)
        return members

    def tagged(self, en):
        r = self.rng
        # Deep down a recursive enumeration (a query tree), its first variant ends the descent.
        i = 0 if self.depth > 5 else r.randrange(len(en.variants))
        wire, content = en.variants[i]
        if en.by_index and self.chance(0.2):
            wire = Num(str(i))
        if self.chance(0.2):
            rest = [] if content is None else [self.valid(f.kind) for f in content.fields]
            return [wire] + rest
        members = Obj() if content is None else self.record(content)
        if not isinstance(members, Obj):
            members = Obj([[f.name, v] for f, v in zip(content.fields, members)])
        members.insert(r.randrange(len(members) + 1), [en.tag, wire])
        return members

    def containers(self, v, out):
        if isinstance(v, Obj) or isinstance(v, list):
            out.append(v)
            for x in (v if not isinstance(v, Obj) else [m[1] for m in v]):
                self.containers(x, out)
        return out

    def mutate(self, root):
        r = self.rng
        if self.chance(0.05):
            return self.weird()
        spots = self.containers(root, [])
        if not spots:
            return root
        c = r.choice(spots)
        pick = r.randrange(7)
        if isinstance(c, Obj):
            if pick == 0 and c:
                del c[r.randrange(len(c))]
            elif pick == 1 and c:
                c[r.randrange(len(c))][1] = self.weird()
            elif pick == 2 and c:  # a repeated member: the later value counts, at the earlier place
                k = r.choice(c)[0]
                c.insert(r.randrange(len(c) + 1), [k, self.weird() if self.chance(0.5) else r.choice(c)[1]])
            elif pick == 3:
                c.insert(r.randrange(len(c) + 1), [r.choice(["colour", "Type", "kind", "extra", ""]), self.weird()])
            elif pick == 4 and c:  # a tag or a field name given a non-string or an unknown word
                m = r.choice(c)
                m[1] = r.choice([Num("0"), Num("5"), Num("3"), Num("8"), Num("-1"), Num("1.0"), None, "last",
                                 "Append", "AND", "", Obj(), True])
            elif pick == 5 and c:  # the members as an array, maybe cut or lengthened
                arr = [m[1] for m in c]
                del c[:]
                c.extend([["~array", arr]])
            else:
                c[:] = [[k, v] for k, v in reversed(c)]
        else:
            if pick in (0, 1) and c:
                del c[r.randrange(len(c))]
            elif pick == 2:
                c.append(self.weird())
            elif pick == 3 and c:
                c[r.randrange(len(c))] = self.weird()
            elif pick == 4:
                c.insert(0, r.choice(["after", "append", "geo", "path", "x", Num("1")]))
            else:
                del c[r.randrange(len(c) + 1):]
        return unwrap(root)


def unwrap(v):
    """Replaces the objects that a mutation turned into arrays."""
    if isinstance(v, Obj):
        if len(v) == 1 and v[0][0] == "~array":
            return [unwrap(x) for x in v[0][1]]
        return Obj([[k, unwrap(x)] for k, x in v])
    if isinstance(v, list):
        return [unwrap(x) for x in v]
    return v


def check_trees():
    """Each line of standard input a query tree as our writer wrote it: "ok" when the model reads
    it as a tree and writes it back byte for byte (members in declared order), else why not."""
    for line in sys.stdin:
        text = line.rstrip("\n")
        try:
            written = SEARCH_AST.write(SEARCH_AST.decode(parse(text)))
        except Fail as e:
            print("err " + str(e))
            continue
        print("ok" if written == text else "differs " + written)


def main():
    if sys.argv[1] == "trees":
        check_trees()
        return
    seed, per_record = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    gen = Gen(rng)
    out = sys.stdout
    for name, rec in RECORDS.items():
        for i in range(per_record):
            value = gen.record(rec)
            for _ in range(0 if i % 5 == 0 else rng.randrange(1, 4)):
                value = gen.mutate(value)
            text = emit(value, rng)
            try:
                expected = "ok " + rec.write(rec.decode(parse(text)))
            except Fail as e:
                expected = "err " + str(e)
            out.write(json.dumps([name, text, expected]) + "\n")


if __name__ == "__main__":
    main()
