#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan, and runs each for a
# given time on its committed seeds; any crash, leak or broken contract fails the run and
# leaves the input in <build>/artifacts/<target>/.
#
# Usage: scripts/fuzz.sh [--time=SECONDS] [--build=DIR] [--coverage] [target...]
#   targets: crop_image analysis_stages (default: both); --time per target (default 60)
#   --coverage: afterwards, replay seeds and findings in a coverage build and print the
#               line and branch coverage of the library's sources
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build=$root/build-fuzz
coverage=0
targets=()
for arg in "$@"; do
    case $arg in
        --time=*) seconds=${arg#--time=} ;;
        --build=*) build=${arg#--build=} ;;
        --coverage) coverage=1 ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $arg" >&2; exit 2 ;;
        *) targets+=("$arg") ;;
    esac
done
[[ ${#targets[@]} -eq 0 ]] && targets=(crop_image analysis_stages)
for target in "${targets[@]}"; do
    [[ -d $root/fuzz/corpus/$target ]] || { echo "fuzz.sh: no target '$target'" >&2; exit 2; }
done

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
failed=0
summary=()
for target in "${targets[@]}"; do
    work=$build/corpus/$target
    artifacts=$build/artifacts/$target
    log=$build/$target.log
    mkdir -p "$work" "$artifacts"
    echo "fuzz.sh: $target for ${seconds} s" >&2
    status=0
    # New inputs go to the work folder; the committed seeds are only read.
    "$build/bin/vistrel_${target}_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=30 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
    if [[ $status -ne 0 ]]; then
        failed=1
        tail -n 60 "$log" >&2
        summary+=("$target: FAILED after ${runs:-?} runs (exit $status); input in $artifacts/, log $log")
    else
        summary+=("$target: ${runs:-?} runs in ${seconds} s, ${cov:-no coverage line}")
    fi
done
printf 'fuzz.sh: %s\n' "${summary[@]}"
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
    llvm-profdata merge -sparse "$covdir"/*.profraw -o "$covdir/merged.profdata"
    # The first binary is named plainly, every further one after -object.
    llvm-cov report -instr-profile="$covdir/merged.profdata" "${binaries[0]}" \
        $(printf -- '-object %s ' "${binaries[@]:1}") "$root/src"
fi
