#!/usr/bin/env bash
# Installs what is missing, builds vistrel-crop, and runs it on the bundled samples:
# one JSON line per screenshot, and a copy of each with the found rectangle drawn on it.
# Usage: scripts/demo.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-demo}")

# Quiet while it works; the whole log when a step fails.
quietly() {
    local log
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "demo: failed: $*" >&2
        exit 2
    fi
    rm -f "$log"
}

"$root/scripts/install-deps.sh" build
echo "demo: building vistrel-crop in $build" >&2
cd "$root"
quietly cmake --preset tools -B "$build"
quietly cmake --build "$build" --target vistrel-crop

annotated="$build/annotated"
status=0
"$build/bin/vistrel-crop" --annotate "$annotated" samples || status=$?
# 1 only says that some screenshot has no scan (samples/none-*.png shows none); 2 is a failure.
if [[ $status -gt 1 ]]; then
    echo "demo: vistrel-crop failed (exit $status)" >&2
    exit "$status"
fi
echo "Annotated PNGs (green: the rectangle found; yellow: end of the information band):"
for png in "$annotated"/*.png; do
    echo "  $png"
done
