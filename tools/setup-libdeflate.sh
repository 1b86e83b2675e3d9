#!/usr/bin/env bash
# Builds libdeflate, the archivers' deflate engine, for 32-bit MinGW from Debian's source
# package (Debian ships no MinGW build of it), into a folder outside the source tree that later
# runs reuse. Called by setup.sh; does nothing when the library is already there.
#
# The source package is trixie's (1.23), not bookworm's (1.14): before 1.19 libdeflate could
# write a dynamic block whose distance code has a single codeword, which the ZIP extractor built
# into Windows Explorer refuses (error 0x80004005) though every other reader takes it; since
# 1.19 every code it writes has at least two codewords. Only the source is taken from trixie,
# through an apt list and state of this script's own that live in its work folder: nothing of
# trixie becomes installable and no package on the machine changes.
#   setup-libdeflate.sh [PREFIX]    (default /opt/foldcrate/libdeflate-trixie-i686-w64-mingw32-sse2)
set -euo pipefail

default_prefix=/opt/foldcrate/libdeflate-trixie-i686-w64-mingw32-sse2
prefix="${1:-${FOLDCRATE_LIBDEFLATE_PREFIX:-$default_prefix}}"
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

# `apt-get source` needs dpkg-source, and CMake builds libdeflate. The machine's own deb-src list
# (the release's main archive, trusted through Debian's archive keyring only) serves the other
# source packages the set-up fetches (fuzz-seeds.sh).
missing=()
for p in dpkg-dev debian-archive-keyring cmake make; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get "${apt_options[@]}" update
    apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null
fi
if ! apt-cache showsrc libdeflate 2>/dev/null | grep -q '^Package: libdeflate'; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >/etc/apt/sources.list.d/foldcrate-deb-src.sources <<EOF
# Added by Foldcrate's set-up: source packages its tools fetch (tools/fuzz-seeds.sh).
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
# trixie's source list, package lists and caches are the work folder's own, so apt sees them
# only in these calls; the index is checked against the InRelease file signed by Debian's
# archive keyring, and the package's files against the index.
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
EOF
trixie_options=("${apt_options[@]}" -o Dir::Etc::SourceList="$work/apt/sources.list"
    -o Dir::Etc::SourceParts="$work/apt/no-parts" -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt/cache")
apt-get "${trixie_options[@]}" update
(cd "$work" && apt-get "${trixie_options[@]}" source libdeflate/trixie >/dev/null)
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libdeflate-*' | head -n 1)
[ -n "$source_dir" ] || { echo "setup-libdeflate: no source folder unpacked" >&2; exit 1; }
version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' \
    "$source_dir/libdeflate.h")
dpkg --compare-versions "$version" ge 1.19 || {
    echo "setup-libdeflate: trixie gave libdeflate $version; 1.19 or later is needed" >&2
    exit 1
}

# The library is built with its own CMake files (cross-compiling for Windows, static only), at
# its release optimisation (-O2). Its functions start on 64-byte boundaries, so that the tight
# loops in them (the clearing of the match finder's tables before each file, say) keep their
# place within the processor's cache lines wherever the archivers' own code puts them: with the
# default 16 bytes, a change elsewhere in the DLLs moved that loop across a line and made
# compressing many small files 10-25% slower.
#
# The library is built twice: for any i686 processor, and for those with SSE2 (every one since
# 2004, but not all that Windows 7 ran on), which deflates 8-13% faster at levels 1-8. The
# second build's names are prefixed foldcrate_sse2_ and both go into one archive; the
# archivers choose the second at run time where the processor has SSE2
# (archivers/deflate/deflate_engine.cpp). Both give the same bytes.
build_static() { # build_static EXTRA-CFLAGS OUTPUT
    local build="$work/build-$(basename "$2" .a)"
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_SYSTEM_PROCESSOR=x86 -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc-posix \
        -DCMAKE_AR="$(command -v i686-w64-mingw32-ar)" \
        -DCMAKE_RANLIB="$(command -v i686-w64-mingw32-ranlib)" \
        -DCMAKE_C_FLAGS="-falign-functions=64 $1" -DLIBDEFLATE_BUILD_SHARED_LIB=OFF \
        -DLIBDEFLATE_BUILD_GZIP=OFF >/dev/null
    cmake --build "$build" -j 6 >/dev/null
    cp "$build/libdeflate.a" "$2"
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
LIBDEFLATEAPI struct libdeflate_compressor *foldcrate_sse2_libdeflate_alloc_compressor(int level);
LIBDEFLATEAPI size_t foldcrate_sse2_libdeflate_deflate_compress(
    struct libdeflate_compressor *compressor, const void *in, size_t in_nbytes, void *out,
    size_t out_nbytes_avail);
LIBDEFLATEAPI size_t foldcrate_sse2_libdeflate_deflate_compress_bound(
    struct libdeflate_compressor *compressor, size_t in_nbytes);
LIBDEFLATEAPI void foldcrate_sse2_libdeflate_free_compressor(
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
