#!/usr/bin/env bash
# Builds the benchmark in Release and runs it with repetitions, reporting medians.
# Usage: scripts/bench.sh [build-dir] [benchmark arguments...]
#   scripts/bench.sh                                   the full run (a few minutes)
#   scripts/bench.sh build-bench --benchmark_filter=CropImage/1920x1080
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
shift || true

"$root/scripts/install-deps.sh" build
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
cmake --build "$build" --target vistrel_bench
echo "bench: $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed 's/^ *//')" >&2
exec "$build/bin/vistrel_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_counters_tabular=true "$@"
