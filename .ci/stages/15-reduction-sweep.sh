#!/usr/bin/env bash
# The long equality sweep of the fused reduction against the image library's own calls:
# ten times the random sizes, factors up to 20, sides up to the longest a description
# reaches (about three minutes). The short sweep runs with the native tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release --target vistrel_reduction_tests
VISTREL_REDUCTION_SWEEP=long build/bin/vistrel_reduction_tests --gtest_brief=1
