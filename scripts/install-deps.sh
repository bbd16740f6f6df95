#!/usr/bin/env bash
# Installs the Debian packages that a build needs and that are missing.
# Usage: scripts/install-deps.sh [group...]   groups: build (default), python, report, package, windows, fuzz, valgrind
set -euo pipefail

declare -A groups=(
    [build]="cmake ninja-build g++ pkg-config libopencv-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libgdcm-dev libopencv-videoio-dev"
    [python]="python3 python3-numpy python3-pytest python3-opencv python3-dask python3-distributed"
    # The report tests open the review page in a real browser (driven over the DevTools pipe).
    [report]="chromium"
    [package]="dpkg-dev file"
    [windows]="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 wine64-preloader python3-pefile dpkg-dev googletest"
    [fuzz]="clang libclang-rt-14-dev llvm"
    [valgrind]="valgrind"
)

wanted=()
for group in "${@:-build}"; do
    if [[ -z "${groups[$group]+set}" ]]; then
        echo "install-deps: unknown group '$group' (known: ${!groups[*]})" >&2
        exit 2
    fi
    for pkg in ${groups[$group]}; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            wanted+=("$pkg")
        fi
    done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "install-deps: installing ${wanted[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
