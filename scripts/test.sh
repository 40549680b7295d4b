#!/usr/bin/env bash
# Builds everything and runs every test (both shader editions of the GL tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)"
export DISPLAY=:0
ctest --test-dir "$build" --output-on-failure
