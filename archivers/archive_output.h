// The file a new archive is written to: a temporary file beside the archive, buffered,
// put in the archive's place in one step once complete.
#pragma once

#include "archivers/archiver_result.h"
#include "archivers/handles.h"

#include <cstdint>
#include <string>
#include <vector>

class ArchiveOutput {
public:
    ArchiveOutput() = default;
    ~ArchiveOutput(); // a file never committed is deleted
    ArchiveOutput(const ArchiveOutput&) = delete;
    ArchiveOutput& operator=(const ArchiveOutput&) = delete;

    // Creates an empty temporary file in the folder of `archivePath`; on failure Error() says
    // why.
    bool Create(const std::wstring& archivePath);
    bool Write(const void* data, size_t size);
    bool Write(const std::string& bytes) { return Write(bytes.data(), bytes.size()); }
    // Overwrites bytes already written, such as a local header's CRC and sizes.
    bool Patch(uint64_t offset, const void* data, size_t size);
    uint64_t Offset() const { return flushed + used; }
    // Writes out the buffer and waits until the disk has everything.
    bool Finish();
    // Closes the file and moves it over the archive in one step.
    bool Commit();

    DWORD Error() const { return error; }
    // Failures are reported against the archive, not its temporary file.
    const std::wstring& ArchivePath() const { return archivePath; }
    size_t BufferBytes() const { return buffer.size(); }

private:
    bool Flush();
    bool Fail();

    FileHandle file;
    std::wstring archivePath;
    std::wstring path;
    std::vector<char> buffer;
    size_t used = 0;
    uint64_t flushed = 0; // bytes already in the file
    bool committed = false;
    DWORD error = 0;
};

// Records that the new archive could not be written, against the archive's name and with the
// system's reason; always false.
bool WriteFailed(const ArchiveOutput& output, Failure& failure);
