#!/usr/bin/env bash
# Makes the Windows release: a zip holding foldcrate.exe, the two bundled archivers and a
# short text for Windows users.
#
#   bash tools/package.sh                       installs what is missing, builds build/ and
#                                               writes build/package/Foldcrate-VERSION-win32.zip
#   bash tools/package.sh --from DIR [--to OUT] packs an existing build as it is
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
from=""
out=""
while (($#)); do
    case $1 in
    --from) from=$2; shift 2 ;;
    --to) out=$2; shift 2 ;;
    *) echo "usage: $0 [--from BUILD_DIR] [--to OUT_DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "$from" ]; then
    from="$root/build"
    bash "$root/tools/setup.sh"
    source "$root/tools/build.sh"
    configure_and_build "$from"
fi
out=${out:-$from/package}

version=$(sed -n 's/^project(Foldcrate VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="Foldcrate-$version"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"

for file in foldcrate.exe zip32j.dll 7-zip32.dll; do
    if [ ! -f "$from/bin/$file" ]; then
        echo "package: $from/bin/$file is missing; build first" >&2
        exit 1
    fi
    i686-w64-mingw32-strip -o "$stage/$name/$file" "$from/bin/$file"
done
# Notepad reads UTF-8 with a byte-order mark on every Windows it runs on.
{
    printf '\xef\xbb\xbf'
    sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$root/tools/package/readme.txt"
} >"$stage/$name/readme.txt"

out=$(mkdir -p "$out" && cd "$out" && pwd)
archive="$out/$name-win32.zip"
rm -f "$archive"
(cd "$stage" && zip -q -X -r "$archive" "$name")
unzip -l "$archive"
echo "package: $archive"
