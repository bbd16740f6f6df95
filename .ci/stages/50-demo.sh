#!/usr/bin/env bash
# The README's main command from a clean build folder: every bundled sample is answered,
# as its sidecar says, and has its annotated PNG.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf build-demo
out=$(scripts/demo.sh build-demo)
echo "$out"
samples=$(find samples -maxdepth 1 -name '*.png' | wc -l)
answered=$(grep -c '^{"file":"samples/' <<<"$out")
annotated=$(find build-demo/annotated -maxdepth 1 -name '*.png' | wc -l)
if [[ $answered -ne $samples || $annotated -ne $samples ]]; then
    echo "demo: $samples samples, $answered answered, $annotated annotated" >&2
    exit 1
fi
report=$(build-demo/bin/vistrel-crop --accuracy samples)
echo "$report"
read -r _ images good _ < <(grep '^all ' <<<"$report")
if [[ $images -ne $samples || $good -ne $samples ]]; then
    echo "demo: only $good of $samples samples answered with IoU >= 0.9" >&2
    exit 1
fi
