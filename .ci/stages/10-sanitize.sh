#!/usr/bin/env bash
# Warnings as errors, then the unit and API tests under AddressSanitizer + UBSan.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_WERROR=ON \
    -DVISTREL_SANITIZE=address,undefined -DVISTREL_BUILD_BENCHMARKS=OFF -DVISTREL_BUILD_TOOLS=OFF \
    -DVISTREL_BUILD_PYTHON=OFF -DVISTREL_INSTALL=OFF
cmake --build build-asan --parallel
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" -L "unit|api|abi|fuzz-replay"
