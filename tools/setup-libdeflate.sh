#!/usr/bin/env bash
# Builds libdeflate, the archivers' deflate engine, for 32-bit MinGW from Debian's source
# package (Debian ships no MinGW build of it), into a folder outside the source tree that later
# runs reuse. Called by setup.sh; does nothing when the library is already there.
#   setup-libdeflate.sh [PREFIX]    (default /opt/foldcrate/libdeflate-i686-w64-mingw32-aligned)
set -euo pipefail

prefix="${1:-${FOLDCRATE_LIBDEFLATE_PREFIX:-/opt/foldcrate/libdeflate-i686-w64-mingw32-aligned}}"
library="$prefix/lib/libdeflate.a"
header="$prefix/include/libdeflate.h"
[ -f "$library" ] && [ -f "$header" ] && exit 0

# Set-ups started at the same time (several builds of one machine) wait for each other here
# rather than build into the same folder at once.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$library" ] && [ -f "$header" ] && exit 0

export DEBIAN_FRONTEND=noninteractive
# Set-ups of other builds may hold the package locks: wait for them rather than fail. As root,
# apt-get would warn that it cannot hand the download to its sandbox user; the folder is ours.
apt_options=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 -o APT::Sandbox::User=root -qq)

# `apt-get source` needs dpkg-source and a deb-src list; the list added names the release's
# main archive and trusts only Debian's archive keyring.
missing=()
for p in dpkg-dev debian-archive-keyring; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get "${apt_options[@]}" update
    apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
if ! apt-cache showsrc libdeflate 2>/dev/null | grep -q '^Package: libdeflate'; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >/etc/apt/sources.list.d/foldcrate-deb-src.sources <<EOF
# Added by Foldcrate's set-up: source packages built for the archivers (libdeflate).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get "${apt_options[@]}" update
fi

work=$(mktemp -d "$prefix.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get "${apt_options[@]}" source libdeflate >/dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
[ -n "$source_dir" ] || { echo "setup-libdeflate: no source folder unpacked" >&2; exit 1; }

# The makefile names its static library the Windows way for a MinGW compiler; it is an
# ordinary ar archive. Its functions start on 64-byte boundaries, so that the tight loops in
# them (the clearing of the match finder's tables before each file, say) keep their place
# within the processor's cache lines wherever the archivers' own code puts them: with the
# default 16 bytes, a change elsewhere in the DLLs moved that loop across a line and made
# compressing many small files 10-25% slower.
make -C "$source_dir" -j "$(nproc)" CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar \
    CFLAGS="-O2 -falign-functions=64" libdeflatestatic.lib >/dev/null
staged="$work/staged"
mkdir -p "$staged/lib" "$staged/include"
cp "$source_dir/libdeflatestatic.lib" "$staged/lib/libdeflate.a"
cp "$source_dir/libdeflate.h" "$staged/include/libdeflate.h"
cp "$source_dir/COPYING" "$staged/COPYING"
basename "$source_dir" >"$staged/VERSION"
rm -rf "$prefix"
mv "$staged" "$prefix"
