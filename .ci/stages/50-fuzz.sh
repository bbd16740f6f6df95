#!/usr/bin/env bash
# A bounded fuzz run: each target for about a minute under AddressSanitizer + UBSan, from
# the committed seeds. Any crash, leak or broken contract fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz.sh --time=60
