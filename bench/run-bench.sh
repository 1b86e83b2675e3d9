#!/usr/bin/env bash
# Builds the program and runs the benchmarks against Info-ZIP zip and 7-Zip on generated
# corpora (about 1 GB mixed and 320 MB of large files, made once under build/bench). Prints the
# figures; takes a while.
#   bash bench/run-bench.sh [--cores=N] [--levels=0,1,6,9] [--corpus=mixed,large] [--without-7zz]
#                           [--quick] [--scale] [--scale-only | --compare-only | --update-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FOLDCRATE_BUILD:-$root/build}"

bash "$root/tools/setup.sh"
source "$root/tools/build.sh"
source "$root/tools/wine-session.sh"
configure_and_build "$build"
# --cores=N: the whole session (display, Wine, the peers) runs on the first N cores.
for arg in "$@"; do
    case $arg in --cores=*) taskset -p -c "0-$((${arg#--cores=} - 1))" $$ >/dev/null ;; esac
done
start_wine_session "$build"
python3 "$root/bench/run_bench.py" "$build" "$build/bench" "$@"
