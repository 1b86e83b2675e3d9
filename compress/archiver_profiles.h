// The archiver profiles the user chooses from: one outside library and entry point each.
#pragma once

struct ArchiverProfile {
    const char* label;
    const char* libraryFile;
    const char* entryPoint;
};

constexpr int kArchiverProfileCount = 2;
// Row 0 is the ZIP profile, row 1 the 7-ZIP one; a row's index is its place in the list.
extern const ArchiverProfile kArchiverProfiles[kArchiverProfileCount];
