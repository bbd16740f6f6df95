#!/usr/bin/env bash
# The many-threads test alone, in a ThreadSanitizer tree: 16 host threads calling
# CropImage at once, half of them on one shared read-only buffer.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build
cmake --preset tsan
cmake --build --preset tsan --target vistrel_concurrency_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/reliability/tsan_suppressions.txt" \
    build-tsan/bin/vistrel_concurrency_test
