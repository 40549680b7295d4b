#!/usr/bin/env bash
# Builds the program, generates a sample mesh (a 50 mm cube, binary STL) with
# the project's own code and computes its radiograph as a 16-bit TIFF.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target skiascan skiascan_make_sample
mkdir -p out
"$build/apps/skiascan/skiascan_make_sample" out/cube.stl cube 50
"$build/apps/skiascan/skiascan" -o out/cube.tif out/cube.stl
echo "Radiograph written to $(pwd)/out/cube.tif"
