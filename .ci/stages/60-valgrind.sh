#!/usr/bin/env bash
# One memcheck pass over the caller-memory tests (small screens, every stride form and
# false path): no memory error, and no block definitely lost. TBB's worker pool stays
# allocated at exit and shows as possibly lost, so only definite leaks count.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build valgrind
cmake --preset debug-info
cmake --build --preset debug-info --target vistrel_caller_memory_test
# The guard's own death tests fork and crash on purpose; they prove the guard, not the library.
# The guard pages of the largest strides make valgrind warn about large ranges: noise.
valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    build-debug-info/bin/vistrel_caller_memory_test '--gtest_filter=-Layouts/GuardedPixelsTest.*:GuardedPixels.*' \
    2>&1 | grep -v 'set address range perms: large range'
