#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (as root).
# Does nothing more when everything is already there.
set -euo pipefail

packages=(
  cmake make ninja-build g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest wine wine32:i386 xvfb xauth x11-utils imagemagick
  libz-mingw-w64-dev strace locales fonts-ipafont-gothic fonts-wine unzip zip 7zip python3
  # The portable archiver core built for this machine under sanitizers, and its fuzzers;
  # sharutils' uudecode unpacks fuzzing seeds (tools/fuzz-seeds.sh).
  clang libclang-rt-14-dev libdeflate-dev zlib1g-dev dpkg-dev sharutils
  # The same built for 32 bits (clang -m32), as the shipped archivers are.
  lib32stdc++-12-dev libdeflate-dev:i386 zlib1g-dev:i386
  # Readers that go through an archive local header after local header, for the tests.
  openjdk-17-jdk-headless libarchive-tools
)

missing=()
have_i386=$(dpkg --print-foreign-architectures | grep -cx i386 || true)
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$have_i386" = 0 ]; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  sed -i 's/^# *ja_JP.UTF-8 UTF-8/ja_JP.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi

# The archivers' deflate engine, built from Debian's source package outside the tree.
bash "$(dirname "$0")/setup-libdeflate.sh"

# The fuzz targets' seeds: other programs' archives from Debian's packages, outside the tree.
bash "$(dirname "$0")/fuzz-seeds.sh"
