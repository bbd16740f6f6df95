#!/usr/bin/env bash
# Warnings as errors, then the unit, API and tool tests under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build report
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
