# Sourced by the scripts: configures and builds the program, its archivers and the tests.
# configure_and_build BUILD_DIR
configure_and_build() {
    local build=$1
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j "$(nproc)"
}
