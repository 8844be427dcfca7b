#!/usr/bin/env python3
"""Compares the character names our parser's \\N{...} takes with CPython 3.12's:
every name of its database in upper, lower and title case, a sample of them
mangled, every name alias (NameAliases.txt) in three cases, the named
sequences (which \\N{} refuses), and the algorithmic CJK and Tangut names
around the edges of their ranges, with four, five and six hex digits.

Usage: char_names.py PYAST_NAMES [UNICODE_DATA_DIR]
Run it with CPython 3.12. UNICODE_DATA_DIR defaults to /usr/share/unicode
(Debian's unicode-data). Exit status 1 when any name differs.
"""
import os
import random
import subprocess
import sys
import unicodedata


def candidates(data_dir):
    rnd = random.Random(7)
    names = []
    for c in range(0x110000):
        n = unicodedata.name(chr(c), None)
        if n:
            names += [n, n.lower(), n.title()]
            if rnd.random() < 0.02:
                names += [n + " ", n.replace(" ", "  ", 1), n[:-1], n + "X"]
    with open(os.path.join(data_dir, "NameAliases.txt"), encoding="utf-8") as f:
        for line in f:
            if line[:1].isalnum():
                a = line.split(";")[1]
                names += [a, a.lower(), a.title(), a + "S"]
    with open(os.path.join(data_dir, "NamedSequences.txt"), encoding="utf-8") as f:
        names += [line.split(";")[0] for line in f if line[:1].isalpha()]
    edges = [0x3400, 0x4DBF, 0x4DC0, 0x4E00, 0x9FFF, 0xA000, 0xF900, 0x17000, 0x187F7, 0x18D08]
    for lo, hi in [(0x20000, 0x20010), (0x2A6D0, 0x2A6F0), (0x2B700, 0x2B760), (0x2B810, 0x2B830),
                   (0x2CE90, 0x2CEC0), (0x2EBD0, 0x2EC10), (0x31340, 0x31360), (0x323A0, 0x323C0)]:
        edges += range(lo, hi)
    for cp in edges:
        for fmt in ("CJK UNIFIED IDEOGRAPH-%04X", "CJK UNIFIED IDEOGRAPH-%05X", "CJK UNIFIED IDEOGRAPH-%06X",
                    "CJK UNIFIED IDEOGRAPH-%04x", "TANGUT IDEOGRAPH-%04X"):
            names.append(fmt % cp)
    return names


def cpython(name):
    try:
        v = eval('"\\N{%s}"' % name)
    except SyntaxError:
        return "-1"
    return "%x" % ord(v) + ("" if len(v) == 1 else "+")


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    data_dir = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/unicode"
    names = candidates(data_dir)
    proc = subprocess.run([sys.argv[1]], input="\n".join(names) + "\n", capture_output=True, text=True,
                          check=True)
    ours = proc.stdout.split("\n")
    expected = [cpython(n) for n in names]
    diffs = [(n, e, o) for n, e, o in zip(names, expected, ours) if e != o]
    print(f"Unicode {unicodedata.unidata_version}: {len(names)} names, "
          f"{sum(e != '-1' for e in expected)} taken by CPython; {len(diffs)} differ")
    for n, e, o in diffs[:40]:
        print(f"  {n!r}: CPython {e}, ours {o}")
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
