#!/usr/bin/env bash
# Builds the benchmark and runs every case once, very briefly: it must build and run, but
# no timing is judged here (scripts/bench.sh measures).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build
cmake --preset bench -B build-bench-smoke
cmake --build build-bench-smoke --target vistrel_bench
build-bench-smoke/bin/vistrel_bench --benchmark_min_time=0.001 --benchmark_counters_tabular=true
