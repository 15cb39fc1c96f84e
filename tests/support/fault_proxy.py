"""A TLS-terminating HTTP/1.1 fault proxy that sits between a client under test and a stand-in
server on 127.0.0.1, and spoils chosen requests.

Usage: fault_proxy.py CERT KEY UPSTREAM_PORT RULES LOG
Listens on 127.0.0.1 (a free port, printed as "port:N" once listening), presenting CERT/KEY to
the client; every request is sent on to 127.0.0.1:UPSTREAM_PORT over TLS (the upstream's own
certificate is not checked: both ends are test stand-ins). RULES is a JSON list; the first rule
that matches a request decides what happens to it, and a request no rule matches passes:
  {"method": "PUT", "nth": 1, "cut_body_at": 0.5}
      forward the head and this fraction of the body, then close both connections
  {"method": "GET", "nth": 2, "status": 503}
      answer this status with an empty body without asking upstream ("body": text instead of
      the empty body; "body_bytes": N makes the body N bytes long, the text followed by "x"s,
      sent piece by piece until the client stops reading)
  {"method": "GET", "nth": 1, "drop": true}
      close the client connection without an answer
  {"method": "GET", "nth": 1, "delay": 2.5}
      wait this many seconds before passing the request on
  {"method": "PUT", "target_contains": "manifest", "hold_until": PATH}
      read the whole request, then hold it until the file PATH exists (the client may have given
      up on it by then) and pass it on; its log line is written once the upstream has answered,
      with that answer's status line as "answer"
  {"method": "PUT", "target_suffix": "/.lease", "late_until": PATH}
      read the whole request, answer 503 at once (as a gateway that gave up on a slow backend),
      then hold the request until the file PATH exists and pass it on all the same: it lands
      late, after the client has been told it failed; its log line (action "late") is written
      once the upstream has answered, with that answer's status line as "answer"
"method" (optional) matches the request method and "nth" (optional) the 1-based number of the
request among those with that method; "target_suffix" (optional) matches the end of the request
target's path and "target_contains" (optional) a text the request target holds; "without_header"
(optional) matches only a request that does not carry that header (a lower-case name); "after": N lets
the first N requests the rule matches pass and "times": M applies it only to the M after them.
RULES is read again whenever the file changes, so a test may lift or change its faults between
requests. Each request is appended to LOG as one JSON line: method,
target, headers (lower-case names, as sent), the number of body bytes sent upstream and their
sha256, and the action taken. Every answer closes its client connection. The proxy stops when
its standard input closes or after 300 s."""

import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time


def read_head(f):
    line = f.readline()
    if not line:
        return None
    method, target, version = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
    headers = []
    while True:
        h = f.readline().decode("latin-1")
        if h in ("\r\n", "\n", ""):
            break
        name, _, value = h.partition(":")
        headers.append((name.strip(), value.strip()))
    return method, target, version, headers


def header(headers, name):
    for n, v in headers:
        if n.lower() == name:
            return v
    return None


def send_filler(conn, n):
    piece = b"x" * 65536
    try:
        while n > 0:
            conn.sendall(piece[:min(n, len(piece))])
            n -= min(n, len(piece))
    except OSError:
        pass


def close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class Proxy:
    def __init__(self, upstream_port, rules_path, log_path):
        self.upstream_port = upstream_port
        self.rules_path = rules_path
        self.rules_stamp = None
        self.rules = []
        self.log_path = log_path
        self.lock = threading.Lock()
        self.counts = {}
        self.rule_counts = {}
        self.reload()

    def reload(self):
        st = os.stat(self.rules_path)
        stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        if stamp != self.rules_stamp:
            with open(self.rules_path) as f:
                self.rules = json.load(f)
            self.rules_stamp = stamp
            self.rule_counts = {}

    def decide(self, method, target, headers=()):
        path = target.split("?", 1)[0]
        with self.lock:
            self.reload()
            self.counts[method] = self.counts.get(method, 0) + 1
            n = self.counts[method]
            for i, rule in enumerate(self.rules):
                if rule.get("method", method) != method or rule.get("nth", n) != n:
                    continue
                if "target_suffix" in rule and not path.endswith(rule["target_suffix"]):
                    continue
                if rule.get("target_contains", "") not in target:
                    continue
                if "without_header" in rule and header(headers, rule["without_header"]) is not None:
                    continue
                if "after" in rule or "times" in rule:
                    seen = self.rule_counts.get(i, 0)
                    self.rule_counts[i] = seen + 1
                    seen -= rule.get("after", 0)
                    if seen < 0 or ("times" in rule and seen >= rule["times"]):
                        continue
                return rule
        return {}

    def log(self, entry):
        with self.lock:
            with open(self.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

    def upstream(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=60)
        return ctx.wrap_socket(raw)

    def serve(self, raw, ctx):
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
            conn.settimeout(60)
        except (OSError, ssl.SSLError):
            raw.close()
            return
        f = conn.makefile("rb")
        try:
            head = read_head(f)
            if head is None:
                return
            method, target, version, headers = head
            rule = self.decide(method, target, headers)
            length = int(header(headers, "content-length") or "0")
            entry = {"method": method, "target": target, "headers": {n.lower(): v for n, v in headers}}
            action = "pass"
            if rule.get("drop"):
                action = "drop"
            elif "status" in rule:
                action = "status"
            elif "cut_body_at" in rule:
                action = "cut"
            if "late_until" in rule:
                self.late(conn, f, method, target, version, headers, length, rule["late_until"], entry)
                return
            if "hold_until" in rule:
                self.hold(conn, f, method, target, version, headers, length, rule["hold_until"], entry)
                return
            entry["action"] = action
            if rule.get("delay"):
                time.sleep(rule["delay"])
            if action in ("drop", "status"):
                body = f.read(length) if length else b""
                entry["body_bytes"] = len(body)
                entry["body_sha256"] = hashlib.sha256(body).hexdigest()
                self.log(entry)
                if action == "status":
                    answer = rule.get("body", "").encode()
                    length = rule.get("body_bytes", len(answer))
                    conn.sendall(("%s %d Fault\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                                  % (version, rule["status"], length)).encode() + answer[:length])
                    send_filler(conn, length - min(length, len(answer)))
                return
            up = self.upstream()
            try:
                up.sendall(forwarded_head(method, target, version, headers))
                limit = int(length * rule["cut_body_at"]) if action == "cut" else length
                digest = hashlib.sha256()
                sent = 0
                while sent < limit:
                    chunk = f.read(min(limit - sent, 1 << 16))
                    if not chunk:
                        break
                    up.sendall(chunk)
                    digest.update(chunk)
                    sent += len(chunk)
                entry["body_bytes"] = sent
                entry["body_sha256"] = digest.hexdigest()
                self.log(entry)
                if action == "cut":
                    return
                # The upstream closes after its answer (the request asked it to, and so its
                # answer tells the client to close as well); the answer goes back as it comes.
                while True:
                    chunk = up.recv(1 << 16)
                    if not chunk:
                        break
                    conn.sendall(chunk)
            finally:
                close(up)
        except (OSError, ssl.SSLError, ValueError) as e:
            sys.stderr.write("fault_proxy: %r\n" % (e,))
        finally:
            f.close()
            close(conn)


    def hold(self, conn, f, method, target, version, headers, length, release, entry):
        body = f.read(length) if length else b""
        answer = self.pass_on_once_released(method, target, version, headers, body, release, entry, "hold")
        try:
            conn.sendall(answer)
        except OSError:
            pass


    def late(self, conn, f, method, target, version, headers, length, release, entry):
        body = f.read(length) if length else b""
        try:
            conn.sendall(("%s 503 Fault\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % version).encode())
        except OSError:
            pass
        close(conn)
        self.pass_on_once_released(method, target, version, headers, body, release, entry, "late")

    def pass_on_once_released(self, method, target, version, headers, body, release, entry, action):
        """Waits for the file `release` to exist, sends the request upstream, logs it as `action`
        and returns the upstream's whole answer."""
        while not os.path.exists(release):
            time.sleep(0.05)
        up = self.upstream()
        try:
            up.sendall(forwarded_head(method, target, version, headers) + body)
            answer = b""
            while True:
                chunk = up.recv(1 << 16)
                if not chunk:
                    break
                answer += chunk
        finally:
            close(up)
        entry.update(action=action, body_bytes=len(body), body_sha256=hashlib.sha256(body).hexdigest(),
                     answer=answer.split(b"\r\n", 1)[0].decode("latin-1"))
        self.log(entry)
        return answer


def forwarded_head(method, target, version, headers):
    """The request's head as the upstream gets it: the client's own headers, asking it to close."""
    head = "%s %s %s\r\n" % (method, target, version)
    for n, v in headers:
        if n.lower() != "connection":
            head += "%s: %s\r\n" % (n, v)
    return (head + "Connection: close\r\n\r\n").encode("latin-1")


def main():
    cert, key, upstream_port, rules_path, log_path = sys.argv[1:6]
    proxy = Proxy(int(upstream_port), rules_path, log_path)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    listener.settimeout(0.5)
    print("port:%d" % listener.getsockname()[1], flush=True)
    stop = threading.Event()
    # Stops once its standard input ends: the test closes it, or the test's process ends. No clock:
    # a test that runs long on a busy machine keeps its server.
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    while not stop.is_set():
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=proxy.serve, args=(raw, ctx), daemon=True).start()
    os._exit(0)


main()
