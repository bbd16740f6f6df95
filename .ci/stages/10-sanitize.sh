#!/usr/bin/env bash
# Warnings as errors, then the unit and API tests under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan
ctest --preset asan-ubsan --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
