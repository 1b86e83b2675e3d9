#!/usr/bin/env bash
# The main job: installs what is missing, builds the program and its archivers, and starts
# foldcrate.exe under Wine.
#
# With a display ($DISPLAY set) the window opens there for the user; the script ends when the
# program does. Without one (or with FOLDCRATE_DEMO=1) it gives a demonstration on a virtual
# display of its own: an example parent folder with a few subfolders is taken in the folder
# browser, Compress is pressed, the end message is captured as a PNG, and the archives made
# are listed. Everything the demonstration leaves is in BUILD/demo (build/demo by default).
# Any step that fails ends the script with a non-zero status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${FOLDCRATE_BUILD:-$root/build}"

bash "$root/tools/setup.sh"
source "$root/tools/build.sh"
configure_and_build "$build"

if [ -n "${DISPLAY:-}" ] && [ "${FOLDCRATE_DEMO:-0}" != 1 ]; then
    export FOLDCRATE_USE_DISPLAY=1
    source "$root/tools/wine-session.sh"
    start_wine_session "$build"
    # Started beside itself, as from Explorer: foldcrate.ini is kept there.
    cd "$build/bin"
    status=0
    "$build/wine-run.sh" "$build/bin/foldcrate.exe" || status=$?
    # 1 is the program's normal end.
    if [ "$status" != 1 ]; then
        echo "run-program: foldcrate.exe ended with status $status" >&2
        exit 1
    fi
    exit 0
fi

export FOLDCRATE_USE_DISPLAY=0
source "$root/tools/wine-session.sh"
start_wine_session "$build"
bash "$root/tools/demo/demo.sh" "$build"
