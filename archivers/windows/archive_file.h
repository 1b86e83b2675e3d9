// The file of an existing archive: opened only when the update may replace it, and read at
// offsets through its one handle.
#pragma once

#include "archivers/common/archiver_result.h"
#include "archivers/windows/handles.h"
#include "archivers/zip/archive_source.h"

#include <mutex>
#include <string>

class ArchiveFile final : public ArchiveSource {
public:
    // Fails with kResultWriteFailed when the archive cannot be replaced: another program holds
    // it, it is read-only, or it is a link to another file; with kResultBadArchive when it
    // cannot be opened or sized.
    bool Open(const std::wstring& path, Failure& failure);
    uint64_t Size() const override { return size; }
    // Positions the handle and reads; one read at a time, so that threads checking kept
    // entries take turns. A read at an offset of its own (OVERLAPPED) costs Wine a request
    // to its server each time; a plain read goes straight to the host file.
    bool ReadAt(uint64_t offset, void* data, size_t size) override;
    uint32_t Error() const override { return GetLastError(); }
    // Lets go of the file, so that the new archive can take its place.
    void Close() { file.Close(); }

private:
    bool CheckReplaceable(Failure& failure);

    FileHandle file;
    std::wstring path;
    uint64_t size = 0;
    std::mutex readLock;
};
