#!/usr/bin/env python3
"""An independent judge for the JSON reader and writer, built on Python's json module.

Reads frames (4-byte big-endian length, then bytes) from standard input and writes one line
per frame. Modes:
  value  the frame is a JSON text read as a generic value: "ok <compact form>" or "err".
         Our reader's own limits are applied on top of Python's: at most 127 nested levels,
         no escaped lone surrogates, no numbers beyond the range of a double.
  skip   the frame is a JSON text that is only checked: "ok" or "err" (no depth limit,
         numbers and surrogate escapes are not examined).
  float  the frame is 8 bytes of a big-endian double: its number text.
"""
import json
import math
import struct
import sys


class Refuse(Exception):
    pass


def number_text(f):
    """Shortest digits (from repr) placed by the rule the writer follows."""
    if f == 0:
        return "-0.0" if math.copysign(1.0, f) < 0 else "0.0"
    sign = "-" if f < 0 else ""
    r = repr(abs(f))
    mantissa, exp = (r.split("e") + ["0"])[:2]
    exp = int(exp)
    int_part, _, frac_part = mantissa.partition(".")
    all_digits = int_part + frac_part
    lead = len(all_digits) - len(all_digits.lstrip("0"))
    digits = all_digits.strip("0")
    p = len(int_part) + exp - lead
    n = len(digits)
    if 0 < p <= 16:
        if n <= p:
            return sign + digits + "0" * (p - n) + ".0"
        return sign + digits[:p] + "." + digits[p:]
    if -5 < p <= 0:
        return sign + "0." + "0" * (-p) + digits
    return sign + digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(p - 1)


def quote(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif o < 0x20:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


class Pairs(list):
    """An object's members in first-insertion order, a repeated key keeping its last value."""


def pairs_hook(pairs):
    seen = {}
    members = Pairs()
    for k, v in pairs:
        if k in seen:
            members[seen[k]] = (k, v)
        else:
            seen[k] = len(members)
            members.append((k, v))
    return members


def compact(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return number_text(v)
    if isinstance(v, str):
        return quote(v)
    if isinstance(v, Pairs):
        return "{" + ",".join(quote(k) + ":" + compact(x) for k, x in v) + "}"
    return "[" + ",".join(compact(x) for x in v) + "]"


def check_limits(text):
    """Applies the limits of our reader that Python's json does not have, to the whole text
    of a document Python accepted (a later repeated member may have hidden an earlier value
    from the parsed result): at most 127 open arrays and objects, and every surrogate escape
    paired."""
    depth = 0
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c in "[{":
            depth += 1
            if depth > 127:
                raise Refuse()
        elif c in "]}":
            depth -= 1
        elif c == '"':
            i += 1
            pending_lead = False
            while text[i] != '"':
                if text[i] == "\\":
                    if text[i + 1] == "u":
                        unit = int(text[i + 2:i + 6], 16)
                        if 0xDC00 <= unit <= 0xDFFF:
                            if not pending_lead:
                                raise Refuse()
                            pending_lead = False
                        elif pending_lead:
                            raise Refuse()
                        else:
                            pending_lead = 0xD800 <= unit <= 0xDBFF
                        i += 6
                        continue
                    i += 2
                else:
                    i += 1
                if pending_lead:
                    raise Refuse()
            if pending_lead:
                raise Refuse()
        i += 1


def strict_int(s):
    if s == "-0":
        return -0.0  # our reader keeps -0 as a float
    v = int(s)
    if -(2**63) <= v < 2**64:
        return v
    f = float(s)
    if math.isinf(f):
        raise Refuse()
    return f


def strict_float(s):
    f = float(s)
    if math.isinf(f):
        raise Refuse()
    return f


def refuse_constant(_):
    raise Refuse()


def judge(mode, data):
    if mode == "float":
        return number_text(struct.unpack(">d", data)[0])
    try:
        text = data.decode("utf-8")
        if mode == "value":
            v = json.loads(text, object_pairs_hook=pairs_hook, parse_int=strict_int,
                           parse_float=strict_float, parse_constant=refuse_constant)
            check_limits(text)
            return "ok " + compact(v)
        json.loads(text, object_pairs_hook=pairs_hook, parse_constant=refuse_constant)
        return "ok"
    except (Refuse, ValueError, RecursionError):
        return "err"


def main():
    mode = sys.argv[1]
    data = sys.stdin.buffer.read()
    out = sys.stdout.buffer
    i = 0
    while i < len(data):
        (n,) = struct.unpack(">I", data[i:i + 4])
        frame = data[i + 4:i + 4 + n]
        i += 4 + n
        out.write(judge(mode, frame).encode("utf-8") + b"\n")


if __name__ == "__main__":
    sys.setrecursionlimit(10000)
    main()
