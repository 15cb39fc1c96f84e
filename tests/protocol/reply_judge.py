#!/usr/bin/env python3
"""Reads reply texts, one per line, with Python's json module and prints each as its leaves in
document order, one per line: "<path> <kind> <value>", then a line "--".

Member order is kept (object_pairs_hook); a real is printed as written, followed by "!" when its
text is not the number form of tests/json/judge.py; strings are printed as JSON with every
non-ASCII character escaped, so the reader's decoding is what is compared.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "json"))
from judge import number_text  # noqa: E402


class Real(str):
    pass


def leaves(path, v, out):
    if isinstance(v, Members):
        for k, x in v:
            leaves(path + "." + k, x, out)
        if not v:
            out.append(path + " {}")
    elif isinstance(v, list):
        for i, x in enumerate(v):
            leaves("%s[%d]" % (path, i), x, out)
        if not v:
            out.append(path + " []")
    elif v is None:
        out.append(path + " null")
    elif v is True or v is False:
        out.append(path + " bool " + ("true" if v else "false"))
    elif isinstance(v, Real):
        out.append(path + " real " + v + ("" if number_text(float(v)) == v else " !"))
    elif isinstance(v, int):
        out.append(path + " int " + str(v))
    else:
        out.append(path + " str " + json.dumps(v, ensure_ascii=True))


class Members(list):
    pass


def main():
    for line in sys.stdin.read().split("\n"):
        if not line:
            continue
        value = json.loads(line, object_pairs_hook=Members, parse_float=Real)
        out = []
        leaves("$", value, out)
        print("\n".join(out))
        print("--")


if __name__ == "__main__":
    main()
