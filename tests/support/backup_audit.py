#!/usr/bin/python3
"""Independent audit of a backup destination, written from the layout alone.

Reads a folder destination directly, or an object store through `curl --aws-sigv4`, opens
sealed objects with PyNaCl when given the data key, and checks every generation: each file
and the snapshot present with the recorded size and SHA-256, the snapshot sound in the
sqlite3 shell with the recorded row counts, the reclaim watermark in agreement with the
manifests and, on request, no unreferenced object of the layout left behind.

Prints one JSON object ({"generations": [...], "problems": [...]}) and exits 1 when any
problem was found.
"""
import argparse
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET

SIDE_FILES = {".lease", ".quillstow-backup-reserve", ".quillstow-backup-reclaim.json",
              ".quillstow-backup-encryption.json", ".quillstow-backup-destination.json"}
LAYOUT_FOLDERS = ("generations/", "snapshots/", "blobs/", "attachments/", ".settings/")
LEGACY_ROOT = {"manifest.json", "notebook.db", "format.json"}
CONTENT_SEGMENTS = {"attachments", ".settings", "snapshots", "blobs"}
NAME_LABEL = b"quillstow-object-name-key-form-ii-1"


class Folder:
    def __init__(self, root):
        self.root = root

    def get(self, key):
        path = os.path.join(self.root, *key.split("/"))
        if not os.path.isfile(path) or os.path.islink(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def keys(self):
        out = []
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in filenames:
                full = os.path.join(dirpath, name)
                if os.path.islink(full):
                    continue
                out.append(os.path.relpath(full, self.root).replace(os.sep, "/"))
        return sorted(out)


class Store:
    """An S3-compatible bucket read with path-style requests signed by curl."""

    def __init__(self, endpoint, bucket, access, secret, region, cacert, resolve):
        self.base = endpoint.rstrip("/") + "/" + bucket
        self.args = ["curl", "-sS", "--aws-sigv4", "aws:amz:%s:s3" % region, "--user", "%s:%s" % (access, secret),
                     "-H", "x-amz-content-sha256:UNSIGNED-PAYLOAD"]
        if cacert:
            self.args += ["--cacert", cacert]
        for r in resolve or []:
            self.args += ["--resolve", r]

    def _fetch(self, url):
        r = subprocess.run(self.args + ["-w", "\n%{http_code}", url], capture_output=True, check=True)
        body, _, code = r.stdout.rpartition(b"\n")
        return int(code), body

    def get(self, key):
        code, body = self._fetch(self.base + "/" + urllib.parse.quote(key, safe="/~"))
        if code == 404:
            return None
        if code != 200:
            raise RuntimeError("GET %s answered %d" % (key, code))
        return body

    def keys(self):
        out, token = [], None
        while True:
            query = {"list-type": "2"}
            if token:
                query["continuation-token"] = token
            code, body = self._fetch(self.base + "/?" + urllib.parse.urlencode(query))
            if code != 200:
                raise RuntimeError("listing answered %d" % code)
            root = ET.fromstring(body)
            ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
            out += [c.findtext(ns + "Key") for c in root.findall(ns + "Contents")]
            if root.findtext(ns + "IsTruncated") != "true":
                return sorted(out)
            token = root.findtext(ns + "NextContinuationToken")


class Sealing:
    def __init__(self, data_key, chunk):
        from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
        self.decrypt = crypto_aead_xchacha20poly1305_ietf_decrypt
        self.key = data_key
        self.chunk = chunk
        self.name_key = hmac.new(data_key, NAME_LABEL + b"\x01", hashlib.sha256).digest()

    def open(self, sealed):
        if len(sealed) < 35:
            raise ValueError("too short to be sealed")
        prefix, rest = sealed[:19], sealed[19:]
        step, out, index = self.chunk + 16, [], 0
        while True:
            last = len(rest) <= step
            piece, rest = rest[:step], rest[step:]
            nonce = prefix + index.to_bytes(4, "big") + (b"\x01" if last else b"\x00")
            out.append(self.decrypt(piece, None, nonce, self.key))
            index += 1
            if last:
                return b"".join(out)

    def name(self, key):
        first = key.split("/", 1)[0]
        if first not in CONTENT_SEGMENTS:
            return key
        h = hmac.new(self.name_key, key.encode(), hashlib.sha256).hexdigest()
        return "%s/%s/%s/%s" % (first, h[0:2], h[2:4], h)


def file_key(gen, path, digest):
    if gen is None:
        return path
    if path == "format.json":
        return "generations/%s/format.json" % gen
    if path.startswith("attachments/") or path.startswith(".settings/"):
        return "%s.%s" % (path, digest.lower())
    return path


def audit(dest, sealing, reclaimed):
    problems, report = [], []
    keys = dest.keys()
    stored = lambda k: sealing.name(k) if sealing else k
    plain = lambda b: sealing.open(b) if sealing else b

    gens = sorted({k.split("/")[1] for k in keys if k.startswith("generations/") and k.endswith("/manifest.json")})
    manifests = [(None, "manifest.json")] if "manifest.json" in keys else []
    manifests += [(g, "generations/%s/manifest.json" % g) for g in gens]
    referenced, ordinals = set(), []
    for gen, mkey in manifests:
        name = gen or "legacy"
        referenced.add(mkey)
        try:
            m = json.loads(plain(dest.get(mkey)))
        except Exception as e:  # an unreadable manifest is a problem of its own
            problems.append("%s: manifest unreadable: %s" % (name, e))
            continue
        if m.get("ordinal") is not None:
            ordinals.append(m["ordinal"])
        for e in m["entries"]:
            key = stored(file_key(gen, e["path"], e["sha256"]))
            referenced.add(key)
            body = dest.get(key)
            if body is None:
                problems.append("%s: %s missing (%s)" % (name, e["path"], key))
                continue
            body = plain(body)
            if len(body) != e["size"] or hashlib.sha256(body).hexdigest() != e["sha256"]:
                problems.append("%s: %s differs from its record" % (name, e["path"]))
        snap = m["snapshot"]
        skey = "notebook.db" if gen is None else stored("snapshots/%s.db" % snap["sha256"].lower())
        referenced.add(skey)
        body = dest.get(skey)
        if body is None:
            problems.append("%s: snapshot missing" % name)
            continue
        body = plain(body)
        if len(body) != snap["size"] or hashlib.sha256(body).hexdigest() != snap["sha256"]:
            problems.append("%s: snapshot differs from its record" % name)
            continue
        with tempfile.TemporaryDirectory() as tmp:
            db = os.path.join(tmp, "copy.db")
            with open(db, "wb") as f:
                f.write(body)
            check = subprocess.run(["sqlite3", "-readonly", db, "PRAGMA integrity_check"], capture_output=True, text=True)
            if check.stdout.strip() != "ok":
                problems.append("%s: snapshot integrity: %s" % (name, check.stdout.strip() or check.stderr.strip()))
            for table, count in m["freshness"]["expected_row_counts"].items():
                got = subprocess.run(["sqlite3", "-readonly", db, 'SELECT count(*) FROM "%s"' % table.replace('"', '""')],
                                     capture_output=True, text=True).stdout.strip()
                if got != str(count):
                    problems.append("%s: %s has %s rows, manifest says %d" % (name, table, got, count))
        report.append({"id": name, "notebook_id": m["notebook_id"], "entries": len(m["entries"]),
                       "ordinal": m.get("ordinal"),
                       "entry_sha256": {e["path"]: e["sha256"] for e in m["entries"]}})

    raw = dest.get(".quillstow-backup-reclaim.json")
    if raw is not None:
        w = json.loads(raw)
        if w["highest_reserved"] < w["highest_committed"]:
            problems.append("watermark: reserved %d below committed %d" % (w["highest_reserved"], w["highest_committed"]))
        if len(ordinals) < w.get("live_committed", 0):
            problems.append("watermark: %d generations with an ordinal, %d live" % (len(ordinals), w["live_committed"]))
        if max(ordinals, default=0) < w["highest_committed"]:
            problems.append("watermark: highest ordinal %d below committed %d" % (max(ordinals, default=0), w["highest_committed"]))
    elif ordinals:
        problems.append("watermark missing beside generations with ordinals")

    if reclaimed:
        for k in keys:
            layout = k.startswith(LAYOUT_FOLDERS) or k in LEGACY_ROOT
            if layout and k not in SIDE_FILES and k not in referenced:
                problems.append("unreferenced object left: %s" % k)
    return {"generations": report, "problems": problems}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--folder")
    p.add_argument("--endpoint", help="https://host:port of an object store")
    p.add_argument("--bucket")
    p.add_argument("--access-key", default="S3RVER")
    p.add_argument("--secret-key", default="S3RVER")
    p.add_argument("--region", default="us-east-1")
    p.add_argument("--cacert")
    p.add_argument("--resolve", action="append")
    p.add_argument("--data-key", help="hex of the destination's data key (encrypted destinations)")
    p.add_argument("--reclaimed", action="store_true", help="also require that no orphan is left")
    a = p.parse_args()
    dest = Folder(a.folder) if a.folder else Store(a.endpoint, a.bucket, a.access_key, a.secret_key, a.region,
                                                   a.cacert, a.resolve)
    sealing = None
    if a.data_key:
        declaration = json.loads(dest.get(".quillstow-backup-encryption.json"))
        sealing = Sealing(bytes.fromhex(a.data_key), declaration["aead"]["chunk_bytes"])
    result = audit(dest, sealing, a.reclaimed)
    print(json.dumps(result, indent=1, sort_keys=True))
    sys.exit(1 if result["problems"] else 0)


if __name__ == "__main__":
    main()
