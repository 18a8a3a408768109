#!/usr/bin/env bash
# Configures, builds and runs every test in the given build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja ${RUVO_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --timeout 300
