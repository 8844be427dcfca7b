#!/usr/bin/env python3
"""Counts the Python files of the CPython standard library on which our syntax
check and CPython 3.12's ast.parse disagree (refused or not).

Usage: stdlib_disagreements.py PYAST_CHECK [ROOT ...]
Run it with CPython 3.12 (e.g. ~/.pyenv/versions/3.12.*/bin/python3.12).
Default roots: this interpreter's standard library and /usr/lib/python3.11.

Both sides see the same text: the file decoded as UTF-8 with replacement and
universal newlines, as the tracer reads it. A second count compares against
ast.parse of the raw bytes, where CPython also honours (and may refuse) the
encoding declaration; files refused only for that are counted apart.
"""
import ast
import os
import subprocess
import sys
import sysconfig
import warnings


def files_under(roots):
    out = []
    for root in roots:
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(".py"):
                    out.append(os.path.join(dirpath, name))
    return out


def cpython_verdict(src):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ast.parse(src)
        return None
    except SyntaxError as e:
        return (e.lineno or 0, e.msg)
    except (ValueError, RecursionError, MemoryError) as e:
        return (0, type(e).__name__ + ": " + str(e))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    roots = sys.argv[2:] or [sysconfig.get_paths()["stdlib"], "/usr/lib/python3.11"]
    roots = [r for r in roots if os.path.isdir(r)]
    paths = files_under(roots)
    proc = subprocess.run([tool], input="\n".join(paths) + "\n", capture_output=True, text=True,
                          errors="replace", check=True)
    ours = {}
    for line in proc.stdout.splitlines():
        parts = line.split("\t")
        if parts[0] == "OK":
            ours[parts[-1]] = None
        elif parts[0] == "ERR":
            ours[parts[-1]] = (int(parts[1]), parts[2])
        else:
            ours[parts[-1]] = (0, "unreadable")

    text_dis, bytes_dis, coding_only, where_dis = [], [], [], []
    refused_text = 0
    for p in paths:
        with open(p, "rb") as f:
            raw = f.read()
        text = raw.decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")
        theirs = cpython_verdict(text)
        refused_text += theirs is not None
        mine = ours.get(p, (0, "missing"))
        if (theirs is None) != (mine is None):
            text_dis.append((p, theirs, mine))
        elif theirs is not None and theirs != mine:
            where_dis.append((p, theirs, mine))
        theirs_b = cpython_verdict(raw)
        if (theirs_b is None) != (mine is None):
            if theirs_b is not None and ("encoding" in theirs_b[1] or "codec" in theirs_b[1]
                                         or "unicode error" in theirs_b[1]):
                coding_only.append((p, theirs_b, mine))
            else:
                bytes_dis.append((p, theirs_b, mine))

    print(f"files: {len(paths)} under {', '.join(roots)}")
    print(f"CPython {sys.version.split()[0]} refuses (same text as the tracer): {refused_text}")
    print(f"disagreements (same text): {len(text_dis)}")
    for p, t, m in text_dis:
        print(f"  {p}\n    cpython: {t}\n    ours:    {m}")
    print(f"refused by both, with another line or message: {len(where_dis)}")
    for p, t, m in where_dis:
        print(f"  {p}\n    cpython: {t}\n    ours:    {m}")
    print(f"disagreements against ast.parse(bytes): {len(bytes_dis)} "
          f"(plus {len(coding_only)} refused by CPython only for their encoding)")
    for p, t, m in bytes_dis:
        print(f"  {p}\n    cpython: {t}\n    ours:    {m}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
