#!/usr/bin/env bash
# Builds the archivers' fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# for this machine and runs each for SECONDS (default 60), all at once, one process each.
# Prints one line per target and fails on any finding, whose input stays in the run's folder.
#   fuzz.sh [SECONDS]
# FOLDCRATE_FUZZ_SEEDS=DIR adds DIR's files to every target's seeds; FOLDCRATE_FUZZ_BUILD
# names the build folder (default build-fuzz), whose fuzz-run/ keeps each target's corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
build="${FOLDCRATE_FUZZ_BUILD:-$root/build-fuzz}"
peers="${FOLDCRATE_PEER_SEEDS:-/opt/foldcrate/fuzz-seeds}"

bash "$root/tools/fuzz-seeds.sh" "$peers" >/dev/null
CC=clang CXX=clang++ cmake -S "$root/tests/native" -B "$build" -G Ninja -DFOLDCRATE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null

run="$build/fuzz-run"
mkdir -p "$run"
python3 "$root/tests/fuzz/make_seeds.py" "$run/own-seeds"

# The options of each target: the longest input it takes, and its extra seeds.
targets=(existing_archive deflate_joining command_line entry_names)
declare -A options=(
    [existing_archive]="-max_len=131072 -dict=$root/tests/fuzz/zip.dict"
    [deflate_joining]="-max_len=65536"
    [command_line]="-max_len=4096"
    [entry_names]="-max_len=4096 -dict=$root/tests/fuzz/zip.dict"
)
declare -A extra_seeds=([existing_archive]="$peers/go $peers/libarchive")

# Leaks are checked at the end of every input; an input that takes longer than 30 s is a
# time-out.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
pids=()
for target in "${targets[@]}"; do
    dir="$run/$target"
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    seeds=("$run/own-seeds/$target")
    for extra in ${extra_seeds[$target]:-} ${FOLDCRATE_FUZZ_SEEDS:-}; do
        [ -d "$extra" ] && seeds+=("$extra")
    done
    # shellcheck disable=SC2086
    "$build/fuzz_$target" ${options[$target]} -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" \
        "${seeds[@]}" >"$dir/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    dir="$run/$target"
    status=0
    wait "${pids[$i]}" || status=$?
    log="$dir/log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    last=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1 || true)
    cov=$(echo "$last" | awk '{print $2}')
    ft=$(echo "$last" | awk '{print $4}')
    artifact=$(ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null | head -1 || true)
    if [ "$status" = 0 ] && [ -z "$artifact" ]; then
        outcome=ok
    elif grep -q 'ERROR: LeakSanitizer' "$log"; then
        outcome=leak
    elif grep -q 'ERROR: libFuzzer: timeout' "$log"; then
        outcome=timeout
    elif grep -qE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:' "$log"; then
        outcome="sanitizer report"
    else
        outcome=crash
    fi
    echo "fuzz $target: ${runs:-0} runs, cov ${cov:-0}, ft ${ft:-0}, $outcome"
    if [ "$outcome" != ok ]; then
        failed=1
        echo "  log: $log" >&2
        [ -n "$artifact" ] && echo "  input: $artifact" >&2
    fi
done
exit "$failed"
