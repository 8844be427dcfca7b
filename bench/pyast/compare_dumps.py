#!/usr/bin/env python3
"""Compares our syntax trees with CPython's over every .py file under the given
roots: ast.dump(tree) and the line number of each positioned node in walk
order (ast.walk's order is not ours, so both sides list the nodes in the order
of a depth-first walk over the fields, as the tracer walks).

Usage: compare_dumps.py PYAST_DUMP ROOT [ROOT ...]
Run it with CPython 3.12. Files CPython refuses are skipped (the verdicts are
compared by stdlib_disagreements.py). Prints the number of files compared and
the differences; exit status 1 when there is any.
"""
import ast
import os
import subprocess
import sys
import warnings

from stdlib_disagreements import files_under


def lines_of(tree):
    out = []
    stack = [tree]
    while stack:
        n = stack.pop()
        if hasattr(n, "lineno") and not isinstance(n, ast.TypeIgnore):
            out.append(f"{type(n).__name__}@{n.lineno}")
        kids = []
        for field in n._fields:
            v = getattr(n, field, None)
            if isinstance(v, ast.AST):
                kids.append(v)
            elif isinstance(v, list):
                kids.extend(x for x in v if isinstance(x, ast.AST))
        stack.extend(reversed(kids))
    return "LINES " + " ".join(out) if out else "LINES"


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool, roots = sys.argv[1], sys.argv[2:]
    paths = files_under(roots)
    proc = subprocess.run([tool], input="\n".join(paths) + "\n", capture_output=True, text=True,
                          errors="surrogateescape", check=True)
    ours = {}
    cur = None
    for line in proc.stdout.split("\n"):
        if line.startswith("FILE "):
            cur = line[5:]
            ours[cur] = []
        elif cur is not None and line:
            ours[cur].append(line)
    compared = skipped = 0
    diffs = []
    for p in paths:
        with open(p, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                tree = ast.parse(text)
        except (SyntaxError, ValueError, RecursionError, MemoryError):
            skipped += 1
            continue
        compared += 1
        want = ["DUMP " + ast.dump(tree), lines_of(tree)]
        got = ours.get(p, [])
        if got != want:
            diffs.append((p, want, got))
    print(f"files compared: {compared} (skipped, refused by CPython: {skipped})")
    print(f"differences: {len(diffs)}")
    for p, want, got in diffs[:50]:
        print(f"  {p}")
        for w, g in zip(want, got + [""] * (len(want) - len(got))):
            if w != g:
                i = next((k for k in range(min(len(w), len(g))) if w[k] != g[k]), min(len(w), len(g)))
                print(f"    cpython: ...{w[max(0, i - 150):i + 150]}")
                print(f"    ours:    ...{g[max(0, i - 150):i + 150]}")
                break
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
