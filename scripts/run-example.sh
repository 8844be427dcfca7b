#!/usr/bin/env bash
# Installs what is missing, builds the release tree and prices the shipped example project.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
build/release/bin/talmox-vigil lint examples/multicloud
