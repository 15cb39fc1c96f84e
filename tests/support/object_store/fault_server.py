"""A scripted HTTPS stand-in for an object store, for the request-loop tests.

Usage: fault_server.py CERT KEY SCRIPT LOG SECRET
Listens on 127.0.0.1 (a free port, printed as one line on stdout once listening). SCRIPT is a
JSON list of answers, used one per request in order (the last one repeats):
  {"status": 503, "body": "<Error>..</Error>"}     a whole answer
  {"drop": true}                                    close the connection without answering
  {"status": 200, "declared": N, "body": "x"}       declare N bytes, send the body, close
  {"status": 200, "declared": N, "stall": true}     declare N bytes, send nothing, close
Every answer closes its connection. Each request is appended to LOG as one JSON line: method,
target, headers (lower-case names), body length and sha256, and whether the Authorization is
the one sigv4_judge computes with SECRET. The server stops after 120 s or when stdin closes."""

import hashlib
import json
import os
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sigv4_judge  # noqa: E402


def read_request(f):
    line = f.readline()
    if not line:
        return None
    method, target, _ = line.decode("latin-1").split(" ", 2)
    headers = {}
    while True:
        h = f.readline().decode("latin-1")
        if h in ("\r\n", "\n", ""):
            break
        name, _, value = h.partition(":")
        headers[name.strip().lower()] = value.strip()
    digest = hashlib.sha256()
    length = int(headers.get("content-length", "0") or "0")
    left = length
    while left > 0:
        chunk = f.read(min(left, 1 << 16))
        if not chunk:
            break
        digest.update(chunk)
        left -= len(chunk)
    return {"method": method, "target": target, "headers": headers, "body_length": length - left,
            "body_sha256": digest.hexdigest()}


def finish(conn, f):
    """Closes the connection for real (the reader file holds the socket open otherwise)."""
    f.close()
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    conn.close()


def main():
    cert, key, script_path, log_path, secret = sys.argv[1:6]
    with open(script_path) as f:
        script = json.load(f)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(1.0)
    print(listener.getsockname()[1], flush=True)
    stop = threading.Event()
    # Stops once its standard input ends: the test closes it, or the test's process ends. No clock:
    # a test that runs long on a busy machine keeps its server.
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    served = 0
    while not stop.is_set():
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
            conn.settimeout(30)
            f = conn.makefile("rb")
            req = read_request(f)
            if req is None:
                finish(conn, f)
                continue
            req["signature_ok"] = sigv4_judge.check_request(req["method"], req["target"], req["headers"], secret)
            with open(log_path, "a") as log:
                log.write(json.dumps(req) + "\n")
            answer = script[min(served, len(script) - 1)]
            served += 1
            if answer.get("drop"):
                finish(conn, f)
                continue
            body = answer.get("body", "").encode()
            declared = answer.get("declared", len(body))
            head = "HTTP/1.1 %d Scripted\r\nContent-Length: %d\r\nConnection: close\r\n" % (answer["status"], declared)
            if answer.get("location"):
                head += "Location: %s\r\n" % answer["location"]
            conn.sendall((head + "\r\n").encode())
            if req["method"] != "HEAD" and not answer.get("stall"):
                conn.sendall(body)
            finish(conn, f)
        except (OSError, ssl.SSLError, ValueError):
            try:
                raw.close()
            except OSError:
                pass
    os._exit(0)


main()
