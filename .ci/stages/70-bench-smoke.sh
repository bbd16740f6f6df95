#!/usr/bin/env bash
# Builds the benchmark and runs every case once, very briefly: it must build and run, but
# no timing is judged here (scripts/bench.sh measures).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench-smoke -G Ninja -DCMAKE_BUILD_TYPE=Release -DVISTREL_WERROR=ON \
    -DVISTREL_BUILD_BENCHMARKS=ON -DVISTREL_BUILD_TESTS=OFF -DVISTREL_BUILD_TOOLS=OFF \
    -DVISTREL_BUILD_PYTHON=OFF -DVISTREL_INSTALL=OFF
cmake --build build-bench-smoke --target vistrel_bench --parallel
build-bench-smoke/bin/vistrel_bench --benchmark_min_time=0.001 --benchmark_counters_tabular=true
