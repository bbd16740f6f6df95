#!/usr/bin/env bash
# A bounded fuzz run under AddressSanitizer + UBSan, from the committed seeds: every target,
# two at a time, the fuzzing time shared out among them so that the stage, build included,
# stays within five minutes on two cores. Any crash, leak or broken contract fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} scripts/fuzz.sh --total=150 --jobs=2
