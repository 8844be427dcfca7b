#!/usr/bin/env bash
# Start-up cost of `talmox-vigil lint` on the example project against the bare
# start of a dynamic runtime that loads the same kinds of facilities.
#
# Usage: startup_bench.sh [path/to/talmox-vigil] [project-dir] [runs]
# Build the program with -DCMAKE_BUILD_TYPE=Release -DTV_SANITIZE=OFF for
# meaningful figures.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../../build/bin/talmox-vigil}"
project="${2:-$here/../../examples/multicloud}"
runs="${3:-30}"

if [[ ! -x "$exe" ]]; then
  echo "no executable at $exe" >&2
  exit 1
fi
if ldd "$exe" | grep -Eq 'libcurl|libssl|libcrypto'; then
  echo "warning: $exe links libcurl/OpenSSL" >&2
fi

now_ns() { date +%s%N; }

# Mean wall time in microseconds of running "$@" $runs times (one warm-up run).
mean_us() {
  "$@" >/dev/null 2>&1 || true
  local start end
  start=$(now_ns)
  for ((i = 0; i < runs; i++)); do
    "$@" >/dev/null 2>&1 || true
  done
  end=$(now_ns)
  echo $(((end - start) / runs / 1000))
}

# The interpreter itself, not a version-manager shim in front of it.
py="$(python3 -c 'import sys; print(sys.executable)')"

base_us=$(mean_us /bin/true)
tv_us=$(mean_us "$exe" lint "$project")
py_us=$(mean_us "$py" -c "import sqlite3, json, re, argparse, pathlib, ast, urllib.request, ssl")

echo "runs per command:                 $runs"
echo "process start baseline (true):    ${base_us} us"
echo "talmox-vigil lint (example):      ${tv_us} us"
echo "python3 bare start with imports:  ${py_us} us"
awk -v a="$py_us" -v b="$tv_us" 'BEGIN { printf "ratio (python / talmox-vigil):    %.1fx (goal: >= 10x)\n", a / b }'
