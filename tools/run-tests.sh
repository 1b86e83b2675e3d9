#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine on a private
# virtual display; then builds the archivers' portable core for this machine under
# AddressSanitizer and UndefinedBehaviorSanitizer, runs its unit tables there, and runs each
# fuzz target, built for 64 and for 32 bits, for a short while (FOLDCRATE_FUZZ_SECONDS, default
# 30). Any sanitizer report or fuzz finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FOLDCRATE_BUILD:-$root/build}"
native="${FOLDCRATE_NATIVE_BUILD:-$build-native}"

bash "$root/tools/setup.sh"
source "$root/tools/build.sh"
source "$root/tools/wine-session.sh"
configure_and_build "$build"
start_wine_session "$build"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@"

CC=clang CXX=clang++ cmake -S "$root/tests/native" -B "$native" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$native" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$native" --output-on-failure --timeout 600 -j "$(nproc)"
FOLDCRATE_FUZZ_BUILD="$build-fuzz" bash "$root/tools/fuzz.sh" "${FOLDCRATE_FUZZ_SECONDS:-30}"
