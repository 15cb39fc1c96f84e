"""AWS Signature Version 4 for S3 requests, written from the published standard with the
standard library only: an independent judge of the Authorization headers our transport sends.

As a program: `sigv4_judge.py vector` prints the canonical-request hash and the signature of
AWS's documented "GET Object" example, one per line."""

import hashlib
import hmac
import re
import sys
import urllib.parse

UNRESERVED = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"


def encode(text_bytes, keep_slash):
    out = []
    for b in text_bytes:
        c = chr(b)
        if c in UNRESERVED or (keep_slash and c == "/"):
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def fold(value):
    return re.sub(r"\s+", " ", value.strip())


def canonical_query(raw_query):
    """The query as received (already encoded): decode each pair, encode it again by the
    standard's rules and sort."""
    pairs = []
    if raw_query:
        for part in raw_query.split("&"):
            name, _, value = part.partition("=")
            name = urllib.parse.unquote_to_bytes(name)
            value = urllib.parse.unquote_to_bytes(value)
            pairs.append((encode(name, False), encode(value, False)))
    pairs.sort()
    return "&".join("%s=%s" % p for p in pairs)


def signature(method, path, raw_query, headers, signed_names, payload_hash, amz_date, region, secret):
    """`headers`: a dict of lower-case names to values, as received. Answers the canonical
    request and the hex signature."""
    canonical_headers = "".join("%s:%s\n" % (n, fold(headers[n])) for n in signed_names)
    canonical = "\n".join([method, path or "/", canonical_query(raw_query), canonical_headers,
                           ";".join(signed_names), payload_hash])
    date = amz_date[:8]
    scope = "%s/%s/s3/aws4_request" % (date, region)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret).encode()
    for part in (date, region, "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return canonical, hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


AUTH = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, "
                  r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def check_request(method, target, headers, secret):
    """True when the request's Authorization is the one the standard gives for it."""
    m = AUTH.match(headers.get("authorization", ""))
    if not m:
        return False
    _, date, region, signed, sig = m.groups()
    path, _, raw_query = target.partition("?")
    names = signed.split(";")
    if any(n not in headers for n in names) or headers.get("x-amz-date", "")[:8] != date:
        return False
    _, expected = signature(method, path, raw_query, headers, names, headers["x-amz-content-sha256"],
                            headers["x-amz-date"], region, secret)
    return hmac.compare_digest(expected, sig)


if __name__ == "__main__" and sys.argv[1:] == ["vector"]:
    empty = hashlib.sha256(b"").hexdigest()
    hdrs = {"host": "examplebucket.s3.amazonaws.com", "range": "bytes=0-9",
            "x-amz-content-sha256": empty, "x-amz-date": "20130524T000000Z"}
    canon, sig = signature("GET", "/test.txt", "", hdrs, sorted(hdrs), empty, "20130524T000000Z",
                           "us-east-1", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")
    print(hashlib.sha256(canon.encode()).hexdigest())
    print(sig)
