#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole test suite, then every fuzz target briefly. Fails on any failure
# and on any compiler warning in the project's own code (debug build, and the optimised
# build of the programs and benchmarks, where GCC finds more).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset debug
cmake --build --preset debug -j "$jobs"
cmake --preset release-werror
cmake --build --preset release-werror -j "$jobs"
ctest --preset debug -j "$jobs"
bash scripts/fuzz.sh --ci
