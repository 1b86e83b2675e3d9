#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine on a private
# virtual display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FOLDCRATE_BUILD:-$root/build}"

bash "$root/tools/setup.sh"
source "$root/tools/build.sh"
source "$root/tools/wine-session.sh"
configure_and_build "$build"
start_wine_session "$build"
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "$@"
