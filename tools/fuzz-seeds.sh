#!/usr/bin/env bash
# Fetches the seeds of the ZIP fuzz target: archives written by other programs, from two
# Debian packages, into a folder outside the source tree that later runs reuse. Go's
# archive/zip test data (the binary package golang-1.19-src: archives of Windows' and 7-Zip's
# compressed folders, macOS, WinRAR, WinZip, Info-ZIP, Zip64, odd prefixes and trailers) and
# libarchive's test archives (its source package: uuencoded, with code page 932 and UTF-8
# Japanese names, Zip64, encrypted and other methods, streamed archives). Does nothing when the
# folder is already there.
#   fuzz-seeds.sh [FOLDER]    (default /opt/foldcrate/fuzz-seeds)
set -euo pipefail

seeds="${1:-${FOLDCRATE_PEER_SEEDS:-/opt/foldcrate/fuzz-seeds}}"
[ -f "$seeds/.complete" ] && exit 0
mkdir -p "$(dirname "$seeds")"
exec 9>"$seeds.lock"
flock 9
[ -f "$seeds/.complete" ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt_options=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 -o APT::Sandbox::User=root -qq)
# `apt-get source` needs a deb-src list: the one setup-libdeflate.sh adds.
bash "$(dirname "$0")/setup-libdeflate.sh"

work=$(mktemp -d "$seeds.fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds/go" "$work/seeds/libarchive"
(
    cd "$work"
    apt-get "${apt_options[@]}" download golang-1.19-src >/dev/null
    dpkg-deb -x golang-1.19-src_*.deb go-src
    cp go-src/usr/share/go-1.19/src/archive/zip/testdata/*.zip seeds/go/
    apt-get "${apt_options[@]}" source --download-only libarchive >/dev/null
    dpkg-source -x --no-check libarchive_*.dsc libarchive-src >/dev/null
    for uu in libarchive-src/libarchive/test/test_read_format_zip*.uu; do
        uudecode -o "seeds/libarchive/$(basename "$uu" .uu)" "$uu"
    done
)
rm -rf "$seeds"
mv "$work/seeds" "$seeds"
touch "$seeds/.complete"
echo "fuzz seeds: $(find "$seeds" -type f ! -name .complete | wc -l) archives in $seeds"
