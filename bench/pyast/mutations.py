#!/usr/bin/env python3
"""Seeded mutations of standard-library files, judged by our parser and by
CPython 3.12: how often the verdict (accepted or refused), the error line and
the error message agree.

Usage: mutations.py PYAST_CHECK OUT_DIR [--count N] [--seed S] [ROOT ...]
Run it with CPython 3.12. Writes N mutated files (default 5000) into OUT_DIR,
each a file of the roots (default: this interpreter's standard library) that
CPython accepts, with one mutation:
  delete / insert a character, a bracket, a colon or a quote; shift a line's
  indentation by 1-4 blanks; swap two neighbouring lines; mix a tab into a
  line's indentation.
Prints the agreement figures and the first disagreements of each kind.
"""
import argparse
import collections
import os
import random
import subprocess
import sys
import sysconfig

from stdlib_disagreements import cpython_verdict as verdict, files_under

BRACKETS = "()[]{}"
QUOTES = "'\""
PRINTABLE = "abcxyz_019 .,:;=+-*/%<>!@&|^~#\\" + BRACKETS + QUOTES


def positions(text, chars):
    return [i for i, c in enumerate(text) if c in chars]


def mutate(text, rng):
    lines = text.split("\n")
    kind = rng.choice(["del_char", "ins_char", "del_bracket", "ins_bracket", "del_colon", "ins_colon",
                       "del_quote", "ins_quote", "indent", "swap", "tab"])
    if kind in ("del_bracket", "del_colon", "del_quote"):
        chars = {"del_bracket": BRACKETS, "del_colon": ":", "del_quote": QUOTES}[kind]
        pos = positions(text, chars)
        if pos:
            i = rng.choice(pos)
            return kind, text[:i] + text[i + 1:]
        kind = "del_char"
    if kind in ("ins_bracket", "ins_colon", "ins_quote", "ins_char"):
        chars = {"ins_bracket": BRACKETS, "ins_colon": ":", "ins_quote": QUOTES, "ins_char": PRINTABLE}[kind]
        i = rng.randrange(len(text) + 1)
        return kind, text[:i] + rng.choice(chars) + text[i:]
    if kind == "del_char":
        i = rng.randrange(len(text))
        return kind, text[:i] + text[i + 1:]
    code = [k for k, l in enumerate(lines) if l.strip() and not l.lstrip().startswith("#")]
    if not code:
        return "none", text
    k = rng.choice(code)
    if kind == "indent":
        n = rng.randint(1, 4)
        if rng.random() < 0.5 or not lines[k].startswith(" " * n):
            lines[k] = " " * n + lines[k]
        else:
            lines[k] = lines[k][n:]
    elif kind == "swap":
        if k + 1 < len(lines):
            lines[k], lines[k + 1] = lines[k + 1], lines[k]
    elif kind == "tab":
        stripped = lines[k].lstrip(" ")
        lead = len(lines[k]) - len(stripped)
        if lead >= 4:
            cut = rng.choice([4, 8]) if lead >= 8 else 4
            lines[k] = " " * (lead - cut) + "\t" + stripped
        else:
            lines[k] = "\t" + lines[k]
    return kind, "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("out_dir")
    ap.add_argument("roots", nargs="*")
    ap.add_argument("--count", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=20240613)
    ap.add_argument("--max-bytes", type=int, default=60000)
    a = ap.parse_args()
    roots = a.roots or [sysconfig.get_paths()["stdlib"]]
    rng = random.Random(a.seed)
    sources = []
    for p in files_under(roots):
        if "site-packages" in p or os.path.getsize(p) > a.max_bytes or os.path.getsize(p) < 200:
            continue
        sources.append(p)
    os.makedirs(a.out_dir, exist_ok=True)
    written = []
    texts = {}
    while len(written) < a.count:
        src = rng.choice(sources)
        with open(src, "rb") as f:
            text = f.read().decode("utf-8", "replace").replace("\r\n", "\n").replace("\r", "\n")
        if src not in texts:
            texts[src] = verdict(text) is None
        if not texts[src]:
            continue
        kind, mutated = mutate(text, rng)
        path = os.path.join(a.out_dir, f"m{len(written):05d}_{kind}.py")
        with open(path, "w", encoding="utf-8", errors="surrogatepass") as f:
            f.write(mutated)
        written.append((path, kind, mutated))

    proc = subprocess.run([a.tool], input="\n".join(p for p, _, _ in written) + "\n", capture_output=True,
                          text=True, errors="replace", check=True)
    ours = {}
    for line in proc.stdout.splitlines():
        parts = line.split("\t")
        ours[parts[-1]] = None if parts[0] == "OK" else (int(parts[1]), parts[2]) if parts[0] == "ERR" else (0, "?")

    same_verdict = refused = same_line = same_msg = 0
    bad_verdict, bad_line, bad_msg = [], [], []
    msg_counts = collections.Counter()
    for path, kind, text in written:
        theirs = verdict(text)
        mine = ours.get(path, (0, "missing"))
        if (theirs is None) == (mine is None):
            same_verdict += 1
        else:
            bad_verdict.append((path, kind, theirs, mine))
        if theirs is not None:
            refused += 1
            msg_counts[theirs[1].split(" (")[0][:60]] += 1
            if mine is not None and mine[0] == theirs[0]:
                same_line += 1
            else:
                bad_line.append((path, kind, theirs, mine))
            if mine is not None and mine[1] == theirs[1]:
                same_msg += 1
            else:
                bad_msg.append((path, kind, theirs, mine))
    n = len(written)
    print(f"mutated files: {n} (seed {a.seed}), refused by CPython {sys.version.split()[0]}: {refused}")
    print(f"same verdict: {same_verdict}/{n} = {100.0 * same_verdict / n:.2f}%")
    if refused:
        print(f"same error line (of those CPython refuses): {same_line}/{refused} = {100.0 * same_line / refused:.2f}%")
        print(f"same error message (of those CPython refuses): {same_msg}/{refused} = {100.0 * same_msg / refused:.2f}%")
    for title, rows in (("verdict", bad_verdict), ("line", bad_line), ("message", bad_msg)):
        print(f"first {title} disagreements ({len(rows)}):")
        for path, kind, t, m in rows[:25]:
            print(f"  {path} [{kind}]\n    cpython: {t}\n    ours:    {m}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
