#!/usr/bin/python3
"""A stand-in for the companion host program, for tests: HTTPS on 127.0.0.1 serving the backup
paths under "/backup/" and pairing by short code under "/pair/". Written from the protocol alone;
it shares no code with the client.

Usage: paired_host.py CERT KEY DIR CONFIG LOG
Prints its port on one line once listening. Stops when its standard input closes (or after 600 s).

DIR holds the objects (DIR/objects/<key>). CONFIG is a JSON file read again at every connection,
so a test may rewrite it between requests:
  secret          hex shared secret that every /backup/ request must be signed with
  available, reserved   what /backup/space answers (defaults 1e12 and 0)
  short_secret    hex 5-byte short-code secret (pairing)
  long_code       {"address": text, "secret": hex}: what pairing seals (the pin is this host's own)
  pairing         switches: refuse_wrong_confirmation (403), host_msg ("short" | "B"),
                  flip_confirmation, flip_sealed, repeat_session_id
  cert_after      {"count": N, "cert": path, "key": path}: connections after the first N use
                  this certificate instead
  ignores_if_match   true: behave as an older host that ignores "If-Match" (by default a put
                  or delete that carries it is made only while the object's SHA-256 is the
                  header's value, else answered 412)
  rules           scripted answers, tried in order before anything else:
                  {"method": M, "path": exact | "prefix": p, "after": n (let n matches through
                   first), "times": n (then stop applying), "answer": A}
                  A: {"status": s, "body": text | "body_hex": hex, "headers": [[n, v]]}
                     {"status": s, "body": text, "body_bytes": N}   a body of N bytes: the
                                           text, then "x"s, sent until the client stops reading
                     {"raw_hex": hex, "close_notify": bool}   bytes as they are, then close
                     {"drop": true}        close without answering
                     {"silent": true}      never answer (until the client goes)
                     {"delay": seconds}    wait, then answer as usual
LOG gets one JSON line per accepted connection ({"event": "accept"}), per request ({"event":
"request", method, path, run (x-quillstow-run), content_type, signature_ok, body_length,
body_sha256, head (the request head as it came)}) and per sealed long code ({"event": "sealed", "long_code": text}).
"""
import hashlib
import hmac
import json
import os
import socket
import ssl
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairing_side_a  # noqa: E402

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
SCHEME = "QuillStow1-HMAC-SHA256"
MAX_SKEW = 300

lock = threading.Lock()
rule_counts = {}
seen_nonces = set()
sessions = {}
connections = [0]


def log(path, entry):
    with lock:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


# --- long pairing code -------------------------------------------------------------------

def crc24(data):
    crc = 0xB704CE
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def base32(data):
    out = []
    for i in range(0, len(data), 5):
        n = int.from_bytes(data[i:i + 5], "big")
        out.extend(ALPHABET[(n >> (35 - 5 * j)) & 31] for j in range(8))
    return "".join(out)


def long_code(address, pin, secret):
    a = address.encode()
    payload = bytes([len(a)]) + a + pin + bytes([len(secret)]) + secret
    body = payload + crc24(payload).to_bytes(3, "big")
    body += b"\0" * ((-len(body)) % 5)
    text = base32(body)
    return "QSPR01" + "".join("-" + text[i:i + 8] for i in range(0, len(text), 8))


# --- requests ----------------------------------------------------------------------------

def read_head(f):
    line = f.readline(65536)
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    headers = {}
    lines = [line.decode("latin-1")]
    while True:
        h = f.readline(65536).decode("latin-1")
        lines.append(h)
        if h in ("\r\n", "\n", ""):
            break
        name, _, value = h.partition(":")
        headers[name.strip().lower()] = value.strip()
    return {"method": parts[0], "path": parts[1] if len(parts) > 1 else "", "headers": headers, "head": "".join(lines)}


def read_body(f, length, spool_path=None):
    """Reads the whole body; into memory, or into a spool file when one is named."""
    digest = hashlib.sha256()
    chunks = []
    out = open(spool_path, "wb") if spool_path else None
    left = length
    while left > 0:
        chunk = f.read(min(left, 1 << 16))
        if not chunk:
            break
        digest.update(chunk)
        left -= len(chunk)
        if out:
            out.write(chunk)
        else:
            chunks.append(chunk)
    if out:
        out.close()
    return b"".join(chunks), digest.hexdigest(), length - left


def signature_ok(req, body_digest, secret):
    value = req["headers"].get("authorization", "")
    if not value.startswith(SCHEME + " "):
        return False
    fields = {}
    for part in value[len(SCHEME) + 1:].split(", "):
        k, _, v = part.partition("=")
        fields[k] = v
    if set(fields) != {"ts", "nonce", "body", "sig"} or fields["body"] != body_digest:
        return False
    if not fields["ts"].isdigit() or abs(int(fields["ts"]) - time.time()) > MAX_SKEW:
        return False
    canonical = "\n".join([SCHEME, req["method"], req["path"], fields["ts"], fields["nonce"], body_digest])
    expected = hmac.new(secret, canonical.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, fields["sig"]):
        return False
    with lock:
        if fields["nonce"] in seen_nonces:
            return False
        seen_nonces.add(fields["nonce"])
    return True


def key_path(root, key):
    segments = key.split("/")
    if not key or any(s in ("", ".", "..") for s in segments):
        return None
    return os.path.join(root, "objects", *segments)


def send_answer(conn, status, body=b"", headers=()):
    head = "HTTP/1.1 %d Answer\r\nContent-Length: %d\r\nConnection: close\r\n" % (status, len(body))
    for n, v in headers:
        head += "%s: %s\r\n" % (n, v)
    conn.sendall(head.encode("latin-1") + b"\r\n" + body)


def send_long_answer(conn, status, start, length):
    conn.sendall(b"HTTP/1.1 %d Answer\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, length)
                 + start[:length])
    left = length - min(length, len(start))
    piece = b"x" * 65536
    try:
        while left > 0:
            conn.sendall(piece[:min(left, len(piece))])
            left -= min(left, len(piece))
    except (OSError, ssl.SSLError):
        pass


def send_json(conn, status, value):
    send_answer(conn, status, json.dumps(value).encode(), [("Content-Type", "application/json")])


def send_file(conn, path):
    size = os.path.getsize(path)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 16)
            if not chunk:
                break
            conn.sendall(chunk)


def matching_rule(cfg, req):
    for i, rule in enumerate(cfg.get("rules", [])):
        if rule.get("method") and rule["method"] != req["method"]:
            continue
        if "path" in rule and rule["path"] != req["path"]:
            continue
        if "prefix" in rule and not req["path"].startswith(rule["prefix"]):
            continue
        key = json.dumps(rule, sort_keys=True) + str(i)
        with lock:
            n = rule_counts.get(key, 0)
            rule_counts[key] = n + 1
        n -= rule.get("after", 0)
        if n < 0 or ("times" in rule and n >= rule["times"]):
            continue
        return rule["answer"]
    return None


def listing(root, prefix):
    base = os.path.join(root, "objects")
    out = []
    for dirpath, _, files in os.walk(base):
        for name in files:
            full = os.path.join(dirpath, name)
            key = os.path.relpath(full, base).replace(os.sep, "/")
            if key.startswith(prefix) and not name.startswith(".spool-"):
                with open(full, "rb") as f:
                    data = f.read()
                out.append({"key": key, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                            "modified_at": int(os.stat(full).st_mtime)})
    return sorted(out, key=lambda m: m["key"].encode())


def backup_route(conn, cfg, root, req, body, spool):
    method, path = req["method"], req["path"]
    routes = {"/backup/object/get/": "GET", "/backup/object/head/": "GET", "/backup/object/put/": "POST",
              "/backup/object/delete/": "POST"}
    if path == "/backup/space":
        if method != "GET":
            return send_json(conn, 405, {"code": "method"})
        return send_json(conn, 200, {"available": cfg.get("available", 10 ** 12), "reserved": cfg.get("reserved", 0)})
    if path == "/backup/object/list":
        if method != "POST":
            return send_json(conn, 405, {"code": "method"})
        try:
            prefix = json.loads(body)["prefix"]
        except (ValueError, KeyError, TypeError):
            return send_json(conn, 400, {"code": "bad_request"})
        return send_json(conn, 200, {"objects": listing(root, prefix)})
    for route, want in routes.items():
        if not path.startswith(route):
            continue
        if method != want:
            return send_json(conn, 405, {"code": "method"})
        target = key_path(root, path[len(route):])
        if target is None:
            return send_json(conn, 400, {"code": "bad_key"})
        if route.endswith("/get/"):
            if not os.path.isfile(target):
                return send_json(conn, 404, {"code": "object_missing"})
            return send_file(conn, target)
        if route.endswith("/head/"):
            if not os.path.isfile(target):
                return send_json(conn, 200, {"present": False})
            with open(target, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            return send_json(conn, 200, {"present": True, "size": os.path.getsize(target), "sha256": digest})
        if_match = None if cfg.get("ignores_if_match") else req["headers"].get("if-match")
        if if_match is not None:
            # The look and the change are one step for every request that carries a condition.
            with if_match_lock:
                if not matches(target, if_match):
                    return send_json(conn, 412, {"code": "changed"})
                return change_object(conn, route, target, body, spool, req)
        return change_object(conn, route, target, body, spool, req)
    return send_json(conn, 404, {"code": "no_such_route"})


if_match_lock = threading.Lock()


def matches(target, version):
    """Whether the object at TARGET is there and its SHA-256 is VERSION."""
    try:
        with open(target, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest() == version
    except OSError:
        return False


def change_object(conn, route, target, body, spool, req):
    """Writes or removes the object at TARGET as ROUTE asks (a put, or a delete)."""
    if route.endswith("/put/"):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # Every object appears whole or not at all, as the real host promises: written
        # under a temporary name beside the target, then renamed over it (or, for a put
        # that asks "if none match", linked to it, which fails when the name is taken).
        if spool:
            temp = spool
        else:
            temp = os.path.join(os.path.dirname(target), ".spool-" + uuid.uuid4().hex)
            with open(temp, "wb") as f:
                f.write(body)
                f.flush()
                os.fsync(f.fileno())
        if req["headers"].get("if-none-match") == "*":
            try:
                os.link(temp, target)
            except FileExistsError:
                return send_json(conn, 412, {"code": "exists"})
            finally:
                os.remove(temp)
        else:
            os.replace(temp, target)
        return send_json(conn, 200, {})
    if os.path.isfile(target):
        os.remove(target)
    return send_json(conn, 200, {})


def pair_route(conn, cfg, req, body, pin, log_path):
    sw = cfg.get("pairing", {})
    try:
        msg = json.loads(body)
    except ValueError:
        return send_json(conn, 400, {"code": "bad_request"})
    if req["path"] == "/pair/hello":
        client_msg = bytes.fromhex(msg["client_msg"])
        host_msg, key = pairing_side_a.side_a(bytes.fromhex(cfg["short_secret"]), client_msg)
        session = uuid.uuid4().hex
        with lock:
            sessions[session] = {"key": key, "client_msg": client_msg, "host_msg": host_msg, "pin": pin}
        sent = host_msg
        if sw.get("host_msg") == "short":
            sent = host_msg[1:]
        elif sw.get("host_msg") == "B":
            sent = b"B" + host_msg[1:]
        if sw.get("repeat_session_id"):
            text = '{"host_msg": "%s", "session_id": "%s", "session_id": "%s"}' % (sent.hex(), session, session)
            return send_answer(conn, 200, text.encode())
        return send_json(conn, 200, {"host_msg": sent.hex(), "session_id": session})
    if req["path"] == "/pair/confirm":
        with lock:
            s = sessions.pop(msg.get("session_id"), None)
        if s is None:
            return send_json(conn, 404, {"code": "no_session"})
        code = long_code(cfg["long_code"]["address"], s["pin"], bytes.fromhex(cfg["long_code"]["secret"]))
        out = pairing_side_a.seal_reply(s["key"], s["pin"], s["client_msg"], s["host_msg"], code.encode())
        if msg.get("client_confirmation") != out["client_confirmation"] and sw.get("refuse_wrong_confirmation"):
            return send_json(conn, 403, {"code": "wrong_code"})
        log(log_path, {"event": "sealed", "long_code": code})
        confirmation, sealed = bytearray.fromhex(out["host_confirmation"]), bytearray.fromhex(out["sealed"])
        if sw.get("flip_confirmation"):
            confirmation[7] ^= 1
        if sw.get("flip_sealed"):
            sealed[len(sealed) // 2] ^= 1
        return send_json(conn, 200, {"host_confirmation": confirmation.hex(), "sealed_bundle": sealed.hex()})
    return send_json(conn, 404, {"code": "no_such_route"})


def close_abruptly(conn):
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()


def serve(raw, contexts, pins, root, config_path, log_path):
    try:
        with open(config_path) as f:
            cfg = json.load(f)
    except (OSError, ValueError) as e:
        log(log_path, {"event": "error", "what": "configuration: " + repr(e)})
        raw.close()
        return
    with lock:
        n = connections[0]
        connections[0] += 1
    which = 1 if "cert_after" in cfg and n >= cfg["cert_after"]["count"] else 0
    log(log_path, {"event": "accept"})
    try:
        conn = contexts[which].wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()
        return
    conn.settimeout(60)
    f = conn.makefile("rb")
    spool = None
    try:
        req = read_head(f)
        if req is None:
            return close_abruptly(conn)
        length = int(req["headers"].get("content-length", "0") or "0")
        streamed = req["method"] == "POST" and req["path"].startswith("/backup/object/put/") and length > (1 << 20)
        if streamed:
            os.makedirs(os.path.join(root, "objects"), exist_ok=True)
            spool = os.path.join(root, "objects", ".spool-" + uuid.uuid4().hex)
        body, digest, got = read_body(f, length, spool)
        ok = False
        if req["path"].startswith("/backup/"):
            ok = signature_ok(req, digest, bytes.fromhex(cfg.get("secret", "")))
        log(log_path, {"event": "request", "method": req["method"], "path": req["path"],
                       "run": req["headers"].get("x-quillstow-run"), "content_type": req["headers"].get("content-type"),
                       "head": req["head"], "signature_ok": ok, "body_length": got, "body_sha256": digest})
        answer = matching_rule(cfg, req)
        if answer is not None:
            if answer.get("drop"):
                return close_abruptly(conn)
            if answer.get("silent"):
                try:
                    while conn.recv(1024):
                        pass
                except (OSError, ssl.SSLError):
                    pass
                return close_abruptly(conn)
            if "raw_hex" in answer:
                conn.sendall(bytes.fromhex(answer["raw_hex"]))
                if answer.get("close_notify"):
                    try:
                        conn.settimeout(5)
                        conn.unwrap()
                    except (OSError, ssl.SSLError, ValueError):
                        pass
                return close_abruptly(conn)
            if "delay" in answer:
                time.sleep(answer["delay"])
            elif "status" in answer:
                payload = bytes.fromhex(answer["body_hex"]) if "body_hex" in answer else answer.get("body", "").encode()
                if "body_bytes" in answer:
                    send_long_answer(conn, answer["status"], payload, answer["body_bytes"])
                else:
                    send_answer(conn, answer["status"], payload, answer.get("headers", []))
                return close_abruptly(conn)
        if req["path"].startswith("/pair/"):
            if req["method"] != "POST":
                send_json(conn, 405, {"code": "method"})
            else:
                pair_route(conn, cfg, req, body, pins[which], log_path)
        elif req["path"].startswith("/backup/"):
            if not ok:
                send_json(conn, 401, {"code": "bad_signature"})
            else:
                backup_route(conn, cfg, root, req, body, spool)
        else:
            send_json(conn, 404, {"code": "no_such_route"})
        close_abruptly(conn)
    except (OSError, ssl.SSLError, ValueError) as e:
        log(log_path, {"event": "error", "what": repr(e)})
        close_abruptly(conn)
    finally:
        if spool and os.path.exists(spool):
            os.remove(spool)


def main():
    cert, key, root, config_path, log_path = sys.argv[1:6]
    with open(config_path) as f:
        cfg = json.load(f)
    pairs = [(cert, key)]
    if "cert_after" in cfg:
        pairs.append((cfg["cert_after"]["cert"], cfg["cert_after"]["key"]))
    contexts, pins = [], []
    for c, k in pairs:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(c, k)
        contexts.append(ctx)
        with open(c) as f:
            pins.append(hashlib.sha256(ssl.PEM_cert_to_DER_cert(f.read())).digest())
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(0.5)
    print(listener.getsockname()[1], flush=True)
    stop = threading.Event()
    # Stops once its standard input ends: the test closes it, or the test's process ends. No clock:
    # a test that runs long on a busy machine keeps its server.
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    while not stop.is_set():
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(60)
        threading.Thread(target=serve, args=(raw, contexts, pins, root, config_path, log_path), daemon=True).start()
    os._exit(0)


main()
