#!/usr/bin/env bash
# Installs what is missing, builds, and runs the native test suite (the release preset).
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
# Jobs: CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL when set, else every core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
shift || true

"$root/scripts/install-deps.sh" build python report
cd "$root"
cmake --preset release -B "$build" "$@"
cmake --build "$build"
# The release test preset runs everything; named here, since a preset would test its own folder.
ctest --test-dir "$build" --output-on-failure --no-tests=error --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
