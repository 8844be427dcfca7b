#!/usr/bin/env bash
# Builds the libFuzzer targets (cmake --preset fuzz: clang, ASan + UBSan) and
# runs one, several or all of them, each over its committed seed corpus
# (tests/fuzz/corpus/TARGET) and then fuzzing for a bounded time or number of runs.
#
#   scripts/fuzz.sh [-t SECONDS] [-r RUNS] [-j PARALLEL] [--ci] [--no-build] [TARGET...]
#
#   -t SECONDS   fuzzing time per target (default 60)
#   -r RUNS      stop each target after this many executions instead (time limit still applies)
#   -j PARALLEL  targets run side by side (default 1)
#   --ci         short run for CI: 5 s per target, two side by side
#   --no-build   use the binaries already in build/fuzz
#
# New inputs go to build/fuzz/work/TARGET (the committed corpus is only read);
# a crash leaves its input in build/fuzz/artifacts/ and the log in build/fuzz/logs/.
# To keep a crash as a regression case, copy its input into tests/fuzz/corpus/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=""
parallel=1
build=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    -r) runs="$2"; shift 2 ;;
    -j) parallel="$2"; shift 2 ;;
    --ci) seconds=5; parallel=2; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

all=()
for d in tests/fuzz/corpus/*/; do all+=("$(basename "$d")"); done
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

if [ "$build" -eq 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
fi

out=build/fuzz
mkdir -p "$out/work" "$out/artifacts" "$out/logs"
# The Python parser backtracks with exceptions; ASan clears the stack's shadow
# on every throw, by mmap past a small size, and each mmap flushes the TLB of
# every core. Clearing by memset instead makes that target about a third faster.
asan="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
case ":$asan:" in
  *:clear_shadow_mmap_threshold=*) ;;
  *) asan="$asan:clear_shadow_mmap_threshold=1073741824" ;;
esac
export ASAN_OPTIONS="$asan"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

run_one() {
  local t="$1"
  local bin="$out/fuzz/$t"
  local log="$out/logs/$t.log"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; return 1; }
  mkdir -p "$out/work/$t"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$out/artifacts/$t-")
  [ -z "$runs" ] || args+=(-runs="$runs")
  if "$bin" "${args[@]}" "$out/work/$t" "tests/fuzz/corpus/$t" >/dev/null 2>"$log"; then
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    printf '%-16s ok      %12s executions\n' "$t" "${execs:-?}"
  else
    printf '%-16s FAILED  see %s\n' "$t" "$log"
    grep -m 5 -E 'ERROR|runtime error|property failed|Test unit written' "$log" || true
    return 1
  fi
}

passed=0
failed=0
pids=()
names=()
collect() {  # waits for the oldest running target
  if wait "${pids[0]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
}
for t in "${targets[@]}"; do
  [ ${#pids[@]} -lt "$parallel" ] || collect
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
while [ ${#pids[@]} -gt 0 ]; do collect; done

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
