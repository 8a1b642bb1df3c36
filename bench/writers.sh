#!/bin/sh
# Time and peak memory of writing a 1280 x 40,000 capture in each format.
# Usage: bench/writers.sh [width] [height] [folder]   (BUILD=build directory, default build)
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
grep -q 'add_subdirectory(bench)' CMakeLists.txt || { echo "bench/ is not part of the build (add_subdirectory(bench) missing)" >&2; exit 1; }
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target kw52_bench_writers -j"$(nproc)" >/dev/null
"$BUILD/bench/kw52_bench_writers" "${1:-1280}" "${2:-40000}" "${3:-/tmp}"
