// Measures what Wine charges per file for the archivers' reading, directly: lists a folder's
// tree and opens, reads and closes every file through the archivers' own calls, as storing
// them does, with nothing written.
//
//   file_cost FOLDER
//
// Prints one line of key=value figures.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archivers/common/archive_request.h"
#include "archivers/windows/handles.h"
#include "archivers/windows/source_file.h"
#include "archivers/windows/source_tree.h"
#include "bench/bench_clock.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: file_cost FOLDER\n");
        return 2;
    }
    const std::wstring base = argv[1];
    ArchiveRequest request;
    request.masks = {L"*"};
    request.recurse = true;

    const LARGE_INTEGER started = Now();
    std::vector<SourceEntry> entries;
    Failure failure;
    if (!ListSourceTree(base, request, L"", entries, failure)) {
        std::fprintf(stderr, "file_cost: the folder cannot be listed\n");
        return 1;
    }
    const LARGE_INTEGER listed = Now();

    // Each file is read as a batch of the archivers reads it: into room for its listed size
    // and one byte more, until a read returns nothing.
    std::vector<unsigned char> buffer;
    size_t files = 0;
    unsigned long long bytes = 0;
    for (const SourceEntry& entry : entries) {
        if (entry.isDirectory)
            continue;
        FileHandle file;
        if (!OpenSourceFile(base + L"\\" + entry.relativePath, file, failure)) {
            std::fprintf(stderr, "file_cost: a file cannot be opened\n");
            return 1;
        }
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(entry.size + 1, 1 << 20)));
        DWORD got = 0;
        do {
            if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr)) {
                std::fprintf(stderr, "file_cost: a file cannot be read\n");
                return 1;
            }
            bytes += got;
        } while (got != 0);
        ++files;
    }
    const LARGE_INTEGER read = Now();

    std::printf("files=%zu bytes=%llu list_seconds=%.4f read_seconds=%.4f "
                "list_us_per_file=%.1f read_us_per_file=%.1f\n",
                files, bytes, Seconds(started, listed), Seconds(listed, read),
                files ? Seconds(started, listed) * 1e6 / files : 0.0,
                files ? Seconds(listed, read) * 1e6 / files : 0.0);
    return 0;
}
