#!/usr/bin/env bash
# Builds the archivers' fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# for this machine twice, 64-bit and 32-bit (clang -m32: the archivers ship as 32-bit code,
# where size_t is 32 bits wide), and runs each target in each width for SECONDS (default 60),
# all at once, one process each; the 32-bit runs also profile compared values. Prints one
# line per run and fails on any finding, whose input stays in the run's folder.
#   fuzz.sh [SECONDS]
# FOLDCRATE_FUZZ_SEEDS=DIR adds DIR's files to every target's seeds; FOLDCRATE_FUZZ_BUILD
# names the 64-bit build folder (default build-fuzz; the 32-bit one is the same name with
# -32), whose fuzz-run/ keeps each target's corpus; FOLDCRATE_FUZZ_WIDTHS="64 32" chooses the
# widths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${1:-60}"
build="${FOLDCRATE_FUZZ_BUILD:-$root/build-fuzz}"
peers="${FOLDCRATE_PEER_SEEDS:-/opt/foldcrate/fuzz-seeds}"
widths=(${FOLDCRATE_FUZZ_WIDTHS:-64 32})

bash "$root/tools/fuzz-seeds.sh" "$peers" >/dev/null
# The build folder of each width.
declare -A builds=([64]="$build" [32]="$build-32")
for width in "${widths[@]}"; do
    flags=()
    if [ "$width" = 32 ]; then
        # Debian's i386 zlib and libdeflate (libdeflate-dev:i386, zlib1g-dev:i386) and
        # lib32stdc++-12-dev; libclang-rt-14-dev has the i386 sanitizer run-times.
        flags=(-DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32
               -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu)
    fi
    CC=clang CXX=clang++ cmake -S "$root/tests/native" -B "${builds[$width]}" -G Ninja \
        -DFOLDCRATE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
    cmake --build "${builds[$width]}" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
done

python3 "$root/tests/fuzz/make_seeds.py" "$build/fuzz-run/own-seeds"

# The options of each target: the longest input it takes, and its extra seeds.
targets=(existing_archive archive_structure deflate_joining deflate_repacking command_line entry_names)
declare -A options=(
    [existing_archive]="-max_len=131072 -dict=$root/tests/fuzz/zip.dict"
    [archive_structure]="-max_len=16384"
    [deflate_joining]="-max_len=65536"
    [deflate_repacking]="-max_len=65536"
    [command_line]="-max_len=4096"
    [entry_names]="-max_len=4096 -dict=$root/tests/fuzz/zip.dict"
)
declare -A extra_seeds=([existing_archive]="$peers/go $peers/libarchive")

# Leaks are checked at the end of every input; an input that takes longer than 30 s is a
# time-out.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
runs=() pids=()
for width in "${widths[@]}"; do
    for target in "${targets[@]}"; do
        dir="${builds[$width]}/fuzz-run/$target"
        mkdir -p "$dir/corpus"
        rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
        seeds=()
        [ -d "$build/fuzz-run/own-seeds/$target" ] && seeds+=("$build/fuzz-run/own-seeds/$target")
        for extra in ${extra_seeds[$target]:-} ${FOLDCRATE_FUZZ_SEEDS:-}; do
            [ -d "$extra" ] && seeds+=("$extra")
        done
        profile=()
        [ "$width" = 32 ] && profile=(-use_value_profile=1)
        # shellcheck disable=SC2086
        "${builds[$width]}/fuzz_$target" ${options[$target]} "${profile[@]}" \
            -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
            -artifact_prefix="$dir/" "$dir/corpus" "${seeds[@]}" >"$dir/log" 2>&1 &
        pids+=($!)
        runs+=("$width $target")
    done
done

failed=0
for i in "${!runs[@]}"; do
    read -r width target <<<"${runs[$i]}"
    dir="${builds[$width]}/fuzz-run/$target"
    status=0
    wait "${pids[$i]}" || status=$?
    log="$dir/log"
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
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
    echo "fuzz $target ($width-bit): ${executed:-0} runs, cov ${cov:-0}, ft ${ft:-0}, $outcome"
    if [ "$outcome" != ok ]; then
        failed=1
        echo "  log: $log" >&2
        [ -n "$artifact" ] && echo "  input: $artifact" >&2
    fi
done
exit "$failed"
