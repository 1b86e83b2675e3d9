#!/usr/bin/env bash
# Builds libdeflate, the archivers' deflate engine, for 32-bit MinGW from Debian's source
# package (Debian ships no MinGW build of it), into a folder outside the source tree that later
# runs reuse. Called by setup.sh; does nothing when the library is already there.
#   setup-libdeflate.sh [PREFIX]    (default /opt/foldcrate/libdeflate-i686-w64-mingw32-sse2)
set -euo pipefail

prefix="${1:-${FOLDCRATE_LIBDEFLATE_PREFIX:-/opt/foldcrate/libdeflate-i686-w64-mingw32-sse2}}"
library="$prefix/lib/libdeflate.a"
header="$prefix/include/foldcrate_libdeflate_sse2.h"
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
#
# The library is built twice: for any i686 processor, and for those with SSE2 (every one since
# 2004, but not all that Windows 7 ran on), which deflates 8-13% faster at levels 1-8. The
# second build's names are prefixed foldcrate_sse2_ and both go into one archive; the
# archivers choose the second at run time where the processor has SSE2
# (archivers/deflate/deflate_engine.cpp). Both give the same bytes.
flags="-O2 -falign-functions=64"
build_static() { # build_static EXTRA-CFLAGS OUTPUT
    make -C "$source_dir" clean >/dev/null
    make -C "$source_dir" -j "$(nproc)" CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar \
        CFLAGS="$flags $1" libdeflatestatic.lib >/dev/null
    cp "$source_dir/libdeflatestatic.lib" "$2"
}
build_static "" "$work/plain.a"
build_static "-march=pentium4 -mtune=generic" "$work/sse2.a"
i686-w64-mingw32-nm -g --defined-only "$work/sse2.a" | awk 'NF == 3 { print $3 }' | sort -u |
    sed 's/^_\(.*\)$/_\1 _foldcrate_sse2_\1/' >"$work/names"
i686-w64-mingw32-objcopy --redefine-syms="$work/names" "$work/sse2.a" "$work/sse2-named.a"
staged="$work/staged"
mkdir -p "$staged/lib" "$staged/include"
printf 'create %s\naddlib %s\naddlib %s\nsave\nend\n' "$staged/lib/libdeflate.a" "$work/plain.a" \
    "$work/sse2-named.a" | i686-w64-mingw32-ar -M
cp "$source_dir/libdeflate.h" "$staged/include/libdeflate.h"
cat >"$staged/include/foldcrate_libdeflate_sse2.h" <<'HEADER'
/* Written by Foldcrate's tools/setup-libdeflate.sh: the functions of libdeflate's second build,
   for processors with SSE2, in the same library under names prefixed foldcrate_sse2_. */
#ifndef FOLDCRATE_LIBDEFLATE_SSE2_H
#define FOLDCRATE_LIBDEFLATE_SSE2_H
#include "libdeflate.h"
#ifdef __cplusplus
extern "C" {
#endif
struct libdeflate_compressor *LIBDEFLATEAPI foldcrate_sse2_libdeflate_alloc_compressor(int level);
size_t LIBDEFLATEAPI foldcrate_sse2_libdeflate_deflate_compress(
    struct libdeflate_compressor *compressor, const void *in, size_t in_nbytes, void *out,
    size_t out_nbytes_avail);
size_t LIBDEFLATEAPI foldcrate_sse2_libdeflate_deflate_compress_bound(
    struct libdeflate_compressor *compressor, size_t in_nbytes);
void LIBDEFLATEAPI foldcrate_sse2_libdeflate_free_compressor(
    struct libdeflate_compressor *compressor);
#ifdef __cplusplus
}
#endif
#endif
HEADER
cp "$source_dir/COPYING" "$staged/COPYING"
basename "$source_dir" >"$staged/VERSION"
rm -rf "$prefix"
mv "$staged" "$prefix"
