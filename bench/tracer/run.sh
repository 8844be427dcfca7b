#!/usr/bin/env bash
# Traces the CPython standard library on this machine and prints, from one run:
# our tracer's time, our parser's time alone over the same texts, and the time
# of CPython 3.11's ast.parse plus ast.walk over the same files.
#
# Usage: bench/tracer/run.sh [STDLIB_DIR]   (BUILD_DIR overrides the release build directory)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$src/build-bench-tracer}
py=${PYTHON:-python3.11}
root=${1:-$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])')}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTV_SANITIZE=OFF \
  -DTV_BUILD_TESTS=OFF -DTV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target trace_bench -j3 >/dev/null

echo "stdlib: $root"
ours=$("$build/bin/trace_bench" "$root" --skip /site-packages/)
echo "$ours"

"$py" - "$root" <<'PY' "$ours"
import ast, pathlib, sys, time
root, ours = sys.argv[1], dict(l.split(": ", 1) for l in sys.argv[2].splitlines())
files = sorted(p for p in pathlib.Path(root).rglob("*.py")
               if p.is_file() and "site-packages" not in p.parts)
for p in files:  # warm the page cache, as the tracer's run does
    p.read_bytes()
cpython = float("inf")
for _ in range(3):  # fastest of three rounds, as for the tracer
    t0 = time.perf_counter()
    refused = 0
    for p in files:
        text = p.read_text(encoding="utf-8", errors="replace")
        try:
            for _ in ast.walk(ast.parse(text)):
                pass
        except (SyntaxError, ValueError, RecursionError, MemoryError):
            refused += 1
    cpython = min(cpython, time.perf_counter() - t0)
tracer = float(ours["tracer_s"])
mbps = float(ours["parse_only_mb_per_s"])
print(f"cpython_{sys.version_info[0]}.{sys.version_info[1]}_parse_walk_s: {cpython:.3f}")
print(f"cpython_refused_files: {refused}")
print(f"goal tracer >= 8x faster than CPython parse+walk: {cpython / tracer:.2f}x")
print(f"goal parse alone >= 50 MB/s on one core: {mbps:.1f} MB/s")
PY
