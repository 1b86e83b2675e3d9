// The files and folders of the working directory's tree that a request names.
#pragma once

#include "archivers/common/archive_request.h"
#include "archivers/common/archiver_result.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct SourceEntry {
    std::wstring relativePath; // backslash-separated, relative to the tree's base folder
    bool isDirectory = false;
    DWORD attributes = 0;
    FILETIME lastWrite{};
    FILETIME lastAccess{};
    FILETIME creation{};
    uint64_t size = 0;
};

// Lists the tree under `base` with the wide directory search, so that every name arrives whole
// whatever the code page. A folder comes before its contents and each folder's entries come in
// name order. Hidden and system files are listed like any other. A folder that is a link
// (reparse point) or that is already on the path being walked is listed but not entered, so a
// loop ends. `excludedPath`, the archive being written, is never listed.
bool ListSourceTree(const std::wstring& base, const ArchiveRequest& request,
                    const std::wstring& excludedPath, std::vector<SourceEntry>& entries,
                    Failure& failure);
