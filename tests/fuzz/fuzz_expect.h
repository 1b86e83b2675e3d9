// The fuzz targets' check of a property: a broken one aborts, which libFuzzer reports as a
// finding and keeps the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Expect(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
