#!/usr/bin/env bash
# The long equality sweep of the contour stage's tracer against the image library's own
# tracing: every 5 x 5 mask and two hundred thousand random ones (a few minutes). The short
# sweep runs with the native tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release --target vistrel_tests
VISTREL_OUTLINE_SWEEP=long build/bin/vistrel_tests --gtest_brief=1 --gtest_filter='TraceMaskOutlinesTest.*'
