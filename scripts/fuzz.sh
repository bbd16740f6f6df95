#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan, and runs each for a
# given time on its committed seeds; any crash, leak or broken contract fails the run and
# leaves the input in <build>/artifacts/<target>/.
#
# Usage: scripts/fuzz.sh [--time=SECONDS | --total=SECONDS] [--jobs=N] [--build=DIR] [--coverage] [target...]
#   targets: the folders of fuzz/corpus/ (default: every one not held); --list prints them
#   --time   per target (default 60); --total: the whole run, shared out among the targets
#   --jobs   targets fuzzed at once (default 1), one process each
#   --coverage: afterwards, replay seeds and findings in a coverage build and print the
#               line and branch coverage of the library's and the tools' sources
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
total=0
jobs=1
build=$root/build-fuzz
coverage=0
targets=()
known=()
for folder in "$root"/fuzz/corpus/*/; do known+=("$(basename "$folder")"); done
# Held: fuzzed only when named, while they crash on a known fault outside the target.
held=()
for arg in "$@"; do
    case $arg in
        --time=*) seconds=${arg#--time=} ;;
        --total=*) total=${arg#--total=} ;;
        --jobs=*) jobs=${arg#--jobs=} ;;
        --build=*) build=${arg#--build=} ;;
        --coverage) coverage=1 ;;
        --list) printf '%s\n' "${known[@]}"; exit 0 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $arg" >&2; exit 2 ;;
        *) targets+=("$arg") ;;
    esac
done
if [[ ${#targets[@]} -eq 0 ]]; then
    for target in "${known[@]}"; do
        if [[ " ${held[*]} " == *" $target "* ]]; then
            echo "fuzz.sh: $target is held (see the script); name it to fuzz it" >&2
        else
            targets+=("$target")
        fi
    done
fi
for target in "${targets[@]}"; do
    [[ -d $root/fuzz/corpus/$target ]] || { echo "fuzz.sh: no target '$target' (known: ${known[*]})" >&2; exit 2; }
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "fuzz.sh: --jobs takes a positive count" >&2; exit 2; }
# A total is shared out in rounds of `jobs` targets at once.
if [[ $total -gt 0 ]]; then
    rounds=$(((${#targets[@]} + jobs - 1) / jobs))
    seconds=$((total / rounds))
    [[ $seconds -ge 1 ]] || { echo "fuzz.sh: --total=$total leaves no time for ${#targets[@]} targets" >&2; exit 2; }
fi

"$root/scripts/install-deps.sh" build fuzz

# configure PRESET DIR: configures and builds the chosen fuzz targets.
configure() {
    local preset=$1 dir=$2
    (cd "$root" && cmake --preset "$preset" -B "$dir" >/dev/null)
    local fuzzers=()
    for target in "${targets[@]}"; do fuzzers+=("vistrel_${target}_fuzzer"); done
    cmake --build "$dir" --target "${fuzzers[@]}" >"$dir/build.log" 2>&1 ||
        { cat "$dir/build.log" >&2; exit 1; }
}
configure fuzz "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# fuzz TARGET: one target for the chosen time; its one-line summary goes to <build>/<target>.summary.
fuzz() {
    local target=$1
    local work=$build/corpus/$target artifacts=$build/artifacts/$target log=$build/$target.log
    mkdir -p "$work" "$artifacts"
    local status=0 limits=(-rss_limit_mb=4096)
    # The DICOM path allocates what the file's lengths say: a bound, as the tools' budget is.
    # New inputs go to the work folder; the committed seeds are only read.
    "$build/bin/vistrel_${target}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
        "${limits[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    local runs cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
    if [[ $status -ne 0 ]]; then
        tail -n 60 "$log" >&2
        echo "$target: FAILED after ${runs:-?} runs (exit $status); input in $artifacts/, log $log" >"$build/$target.summary"
        return 1
    fi
    echo "$target: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}" >"$build/$target.summary"
}

failed=0
running=()
for target in "${targets[@]}"; do
    echo "fuzz.sh: $target for ${seconds} s" >&2
    fuzz "$target" &
    running+=($!)
    if [[ ${#running[@]} -ge $jobs ]]; then
        wait "${running[0]}" || failed=1
        running=("${running[@]:1}")
    fi
done
for pid in "${running[@]}"; do wait "$pid" || failed=1; done
for target in "${targets[@]}"; do echo "fuzz.sh: $(cat "$build/$target.summary")"; done
[[ $failed -eq 0 ]] || exit 1

if [[ $coverage -eq 1 ]]; then
    covdir=$build-coverage
    configure coverage "$covdir"
    binaries=()
    for target in "${targets[@]}"; do
        rm -f "$covdir/$target".*.profraw
        LLVM_PROFILE_FILE="$covdir/$target.%p.profraw" "$covdir/bin/vistrel_${target}_fuzzer" -runs=0 \
            -max_len=65536 "$build/corpus/$target" "$root/fuzz/corpus/$target" >/dev/null 2>&1
        binaries+=("$covdir/bin/vistrel_${target}_fuzzer")
    done
    profiles=()
    for target in "${targets[@]}"; do profiles+=("$covdir/$target".*.profraw); done
    # Only this run's targets: profiles of others, left from an earlier run, may be stale.
    llvm-profdata merge -sparse "${profiles[@]}" -o "$covdir/merged.profdata"
    # The first binary is named plainly, every further one after -object.
    objects=()
    for binary in "${binaries[@]:1}"; do objects+=(-object "$binary"); done
    llvm-cov report -instr-profile="$covdir/merged.profdata" "${binaries[0]}" "${objects[@]}" "$root/src" "$root/tools"
fi
